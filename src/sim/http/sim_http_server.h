// The web side of the simulated server: the application API that answers XML-RPC calls and the
// update files, served over HTTP on 127.0.0.1.
//
// Data (SimWebData):
//   available        what "IsAvailable" returns (a boolean).
//   shipments        the tracking data "GetOverlays" answers from. Each SimShipment belongs to a
//                    chart instance (instanceId, the 38-character identifier the client sends as
//                    "instanceID") and holds overlays. An overlay has optional "start" and "end"
//                    keys (12-digit YYYYMMDDHHMM texts; empty = not sent) and four property lists
//                    ("minProps", "normalProps", "fullProps", "trackingProperties") of name/value
//                    texts. The client reads these property names: "ShipmentId", "DataStatus"
//                    ("notag", "noshipment" or other), "Load Time", "Departure Time",
//                    "Return Time", "chartLinkInstanceId", "chartLinkStartIndex",
//                    "chartLinkEndIndex", "actionType", "torvin5Type" ("Tag" or "Trailer"),
//                    "torvin5Link". GetOverlays returns, in order, the overlays of the instance
//                    whose [start, end] meets [startTime, endTime] (an overlay without start or
//                    end always matches), as an array of maps.
//   updateFile       the body of "/TorvinUpdate/TorvinUpdateV4.txt" (empty: 404).
//   forceUpdateFile  the body of "/TorvinUpdate/TorvinUpdateForceV4.txt" (empty: 404).
//
// Faults (SimHttpFaults), applied to every request until changed:
//   status             answer every request with this status instead (404, 403, 302, 500...).
//   authChallenges     answer the first N requests with 401 and a Basic challenge.
//   omitContentLength  send no Content-Length and close after the body.
//   shortBody          announce the full length, send half the body and close.
//   bodyDelayMs        hold the body back this long after the head (a slow server).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/http/http_listener.h"

namespace torvin::sim {

struct SimTrackingProperty {
    std::string name;
    std::string value;
};

struct SimOverlay {
    std::string start;  // YYYYMMDDHHMM, "" = not sent
    std::string end;
    std::vector<SimTrackingProperty> minProps;
    std::vector<SimTrackingProperty> normalProps;
    std::vector<SimTrackingProperty> fullProps;
    std::vector<SimTrackingProperty> trackingProperties;
};

struct SimShipment {
    std::string instanceId;
    std::vector<SimOverlay> overlays;
};

struct SimWebData {
    bool available = true;
    std::vector<SimShipment> shipments;
    std::string updateFile;
    std::string forceUpdateFile;
};

struct SimHttpFaults {
    int status = 0;
    int authChallenges = 0;
    bool omitContentLength = false;
    bool shortBody = false;
    int bodyDelayMs = 0;
};

// One XML-RPC call as the server received it.
struct SimRecordedCall {
    std::string method;
    bool isSecure = false;
    std::string emailOnWire;  // as sent (enciphered when isSecure)
    std::string passwordOnWire;
    std::string email;  // deciphered
    std::string password;
    std::map<std::string, std::string> parameters;  // text forms, by name
    std::vector<std::string> parameterOrder;
};

class SimHttpServer {
  public:
    static constexpr const char* kApiPath = "/Applications/Generic/ApplicationAPI.aspx";
    static constexpr const char* kUpdatePath = "/TorvinUpdate/TorvinUpdateV4.txt";
    static constexpr const char* kForceUpdatePath = "/TorvinUpdate/TorvinUpdateForceV4.txt";

    explicit SimHttpServer(SimWebData data, SimHttpFaults faults = {});
    ~SimHttpServer();
    SimHttpServer(const SimHttpServer&) = delete;
    SimHttpServer& operator=(const SimHttpServer&) = delete;

    // 0: a free port. False when the port cannot be bound (see Error()).
    bool Start(std::uint16_t port = 0);
    void Stop();
    std::uint16_t Port() const;
    std::string Error() const;

    void SetFaults(const SimHttpFaults& faults);
    void SetData(SimWebData data);

    // What arrived, the most recent kMaxRecorded of each.
    std::vector<HttpRequest> Requests() const;
    std::vector<SimRecordedCall> Calls() const;

  private:
    HttpReply Handle(const HttpRequest& request);
    HttpReply HandleApi(const HttpRequest& request);

    mutable std::mutex mutex_;
    SimWebData data_;
    SimHttpFaults faults_;
    int challengesSent_ = 0;
    // The most recent requests and calls, so a server left running for days stays small.
    static constexpr std::size_t kMaxRecorded = 1000;
    template <class T>
    static void KeepRecent(std::vector<T>& v) {
        if (v.size() > kMaxRecorded)
            v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() - kMaxRecorded));
    }
    std::vector<HttpRequest> requests_;
    std::vector<SimRecordedCall> calls_;
    std::unique_ptr<HttpListener> listener_;
};

}  // namespace torvin::sim
