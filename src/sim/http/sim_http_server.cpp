/*
 * Answers each HTTP request of the simulated server: the request is logged, then answered by the
 * configured faults or routed by path to the XML-RPC API or to one of the two update files. One
 * mutex guards the data, the faults, the challenge counter and both logs, because the listener
 * calls Handle through the lambda given in Start while the public methods read and replace the
 * same state. HandleApi turns the form's request field into an XML-RPC call, records it and
 * serializes the response.
 */
#include "sim/http/sim_http_server.h"

#include "hvlib/web/hv_xml_rpc.h"
#include "hvlib/xml/hv_base64.h"
#include "hvlib/xml/hv_xml_serializer.h"

namespace torvin::sim {

using namespace HvSystem;

namespace {

HttpReply TextReply(int status, std::string body, const char* type = "text/plain; charset=utf-8") {
    HttpReply r;
    r.status = status;
    r.headers.emplace_back("Content-Type", type);
    r.body = std::move(body);
    return r;
}

HvObjectPtr Str(const std::string& s) {
    return HvObjectPtr(new HvSystemString(s));
}

HvObjectPtr PropertyList(const std::vector<SimTrackingProperty>& props) {
    auto* array = new HvArray;
    HvObjectPtr result(array);
    for (const SimTrackingProperty& p : props) {
        auto* map = new HvMap;
        HvObjectPtr entry(map);
        map->Set(Str("name"), Str(p.name));
        map->Set(Str("value"), Str(p.value));
        array->Add(entry);
    }
    return result;
}

// Empty start or end keys are left out of the map, so the client sees them as not sent. All four
// property lists are always present.
HvObjectPtr OverlayMap(const SimOverlay& o) {
    auto* map = new HvMap;
    HvObjectPtr result(map);
    if (!o.start.empty()) map->Set(Str("start"), Str(o.start));
    if (!o.end.empty()) map->Set(Str("end"), Str(o.end));
    map->Set(Str("minProps"), PropertyList(o.minProps));
    map->Set(Str("normalProps"), PropertyList(o.normalProps));
    map->Set(Str("fullProps"), PropertyList(o.fullProps));
    map->Set(Str("trackingProperties"), PropertyList(o.trackingProperties));
    return result;
}

// Keys compare as text: both are YYYYMMDDHHMM.
bool Meets(const SimOverlay& o, const std::string& from, const std::string& to) {
    // An overlay lacking either key always matches. Otherwise it fails only when it ends before
    // from, or when to is not empty and the overlay starts after to. Both from and to are cut to
    // their first 12 characters, so a YYYYMMDDHHMMSS text compares by minute. An empty from
    // excludes nothing, because no text sorts below it.
    if (o.start.empty() || o.end.empty()) return true;
    return !(o.end < from.substr(0, 12) || (!to.empty() && o.start > to.substr(0, 12)));
}

}  // namespace

SimHttpServer::SimHttpServer(SimWebData data, SimHttpFaults faults)
    : data_(std::move(data)), faults_(faults) {}

SimHttpServer::~SimHttpServer() {
    Stop();
}

// The handler lambda captures this, and listener_ owns the listener. Any running listener is
// stopped before it is replaced.
bool SimHttpServer::Start(std::uint16_t port) {
    Stop();
    listener_ = std::make_unique<HttpListener>([this](const HttpRequest& r) { return Handle(r); });
    return listener_->Start(port);
}

void SimHttpServer::Stop() {
    if (listener_) listener_->Stop();
}

std::uint16_t SimHttpServer::Port() const {
    return listener_ ? listener_->Port() : 0;
}
std::string SimHttpServer::Error() const {
    return listener_ ? listener_->Error() : std::string();
}

// Resetting the counter lets a new authChallenges value count from the next request.
void SimHttpServer::SetFaults(const SimHttpFaults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
    challengesSent_ = 0;
}

void SimHttpServer::SetData(SimWebData data) {
    std::lock_guard lock(mutex_);
    data_ = std::move(data);
}

std::vector<HttpRequest> SimHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<SimRecordedCall> SimHttpServer::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

HttpReply SimHttpServer::Handle(const HttpRequest& request) {
    SimHttpFaults faults;
    {
        std::lock_guard lock(mutex_);
        // Requests are logged before any fault applies, so challenged requests and
        // simulated-status requests appear too.
        requests_.push_back(request);
        KeepRecent(requests_);
        faults = faults_;
        // These 401 replies return before the status and transport faults apply. With
        // authChallenges 2 and status 500, requests one and two get 401 and the third gets 500.
        if (challengesSent_ < faults_.authChallenges) {
            ++challengesSent_;
            HttpReply r = TextReply(401, "authentication required");
            r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"tms-sim\"");
            return r;
        }
    }
    HttpReply reply;
    // A simulated status skips routing, so no API call is recorded.
    if (faults.status != 0) {
        reply = TextReply(faults.status, "simulated status");
        if (faults.status == 302)
            reply.headers.emplace_back("Location", "http://127.0.0.1:9/moved");
    } else {
        std::string path = request.Path();
        // The lock is taken again because the branches read data_ and HandleApi appends to calls_.
        std::lock_guard lock(mutex_);
        if (path == kApiPath) {
            reply = request.method == "POST" ? HandleApi(request) : TextReply(405, "POST only");
        } else if (path == kUpdatePath && !data_.updateFile.empty()) {
            reply = TextReply(200, data_.updateFile);
        } else if (path == kForceUpdatePath && !data_.forceUpdateFile.empty()) {
            reply = TextReply(200, data_.forceUpdateFile);
        } else {
            reply = TextReply(404, "not found");
        }
    }
    reply.omitContentLength = faults.omitContentLength;
    reply.shortBody = faults.shortBody;
    reply.bodyDelayMs = faults.bodyDelayMs;
    return reply;
}

// Called with mutex_ held.
HttpReply SimHttpServer::HandleApi(const HttpRequest& request) {
    // If the form or its request field is missing, the reply is 400 and nothing is added to
    // calls_.
    auto form = ParseMultipartForm(request.Header("Content-Type"), request.body);
    if (!form || form->count(HvWeb::HvXmlRpcRequest::kFieldName) == 0)
        return TextReply(400, "expected a multipart form with the request field");
    auto registry = HvWeb::HvMakeXmlRpcRegistry();
    HvStrongPointer<HvWeb::HvXmlRpcRequest> call;
    SimRecordedCall record;
    // A thrown HvException becomes the 400 body, and the call is not recorded.
    try {
        call = DynamicPointerCast<HvWeb::HvXmlRpcRequest>(
            HvXml::HvParseObject(form->at(HvWeb::HvXmlRpcRequest::kFieldName), *registry));
        if (!call) return TextReply(400, "the document holds no request");
        record.method = call->MethodName();
        record.isSecure = call->IsSecure();
        record.emailOnWire = call->Email();
        record.passwordOnWire = call->Password();
        record.email =
            call->IsSecure() ? HvXml::HvDecipherCredential(call->Email()) : call->Email();
        record.password =
            call->IsSecure() ? HvXml::HvDecipherCredential(call->Password()) : call->Password();
    } catch (const HvException& e) {
        return TextReply(400, e.Message());
    }
    // Null keys or values are recorded as empty texts. A repeated name is listed twice in
    // parameterOrder, while parameters keeps its last value.
    for (const auto& [k, v] : call->Parameters()) {
        std::string name = k ? k->ToString() : std::string();
        record.parameterOrder.push_back(name);
        record.parameters[name] = v ? v->ToString() : std::string();
    }
    // The record is stored before the lookups below, so their operator[] on record.parameters
    // touches only this local copy. A missing instanceID reads as empty and matches only shipments
    // with an empty instanceId.
    calls_.push_back(record);
    KeepRecent(calls_);

    HvWeb::HvXmlRpcResponse response;
    response.SetStatus("OK");
    // Unknown methods still get HTTP 200; the failure is carried in the XML-RPC status and
    // message.
    if (record.method == "IsAvailable") {
        response.SetHasReturnValue(true);
        response.SetReturnValue(HvObjectPtr(new HvBoolean(data_.available)));
    } else if (record.method == "GetOverlays") {
        const std::string& instance = record.parameters["instanceID"];
        auto* overlays = new HvArray;
        HvObjectPtr result(overlays);
        for (const SimShipment& s : data_.shipments) {
            if (s.instanceId != instance) continue;
            for (const SimOverlay& o : s.overlays)
                if (Meets(o, record.parameters["startTime"], record.parameters["endTime"]))
                    overlays->Add(OverlayMap(o));
        }
        response.SetHasReturnValue(true);
        response.SetReturnValue(result);
    } else {
        response.SetStatus("Error");
        response.SetStatusMessage("Unknown method '" + record.method + "'");
    }
    HvXml::HvXmlDataSerializer serializer(registry);
    return TextReply(200, serializer.Serialize(&response), "text/xml; charset=utf-8");
}

}  // namespace torvin::sim
