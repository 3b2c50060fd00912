// Chart data: the request sequence of a chart window (GETHISTORY), each reply handed to the
// window by its request code, the companion of a summary instance, and the chart of an event.
#include <algorithm>
#include <cstdio>

#include "app/user_settings.h"
#include "chart/chart_window_logic.h"
#include "common/trace.h"
#include "connection/chart_window.h"
#include "connection/connection_thread.h"
#include "events/event_record.h"
#include "events/event_requests.h"
#include "events/server_call.h"

namespace torvin {
namespace {
using C = ConnectionCommand;

// The name used in traces. UpdateChart calls this only with a code that passed its range check,
// and any code not listed gets the last name.
const char* ParseName(int code) {
    switch (code) {
        case PARSE_SERVER_TIME:
            return "PARSE_SERVER_TIME";
        case PARSE_THRESHOLD:
            return "PARSE_THRESHOLD";
        case PARSE_HISTORY:
            return "PARSE_HISTORY";
        case PARSE_STICKY_NOTES:
            return "PARSE_STICKY_NOTES";
        case PARSE_EVENTS:
            return "PARSE_EVENTS";
        case PARSE_TIME_ZONE:
            return "PARSE_TIME_ZONE";
        case PARSE_CHART_OPTIONS:
            return "PARSE_CHART_OPTIONS";
        case PARSE_USER_CHARTING_OPTIONS:
            return "PARSE_USER_CHARTING_OPTIONS";
        default:
            return "PARSE_SECONDARY_HISTORY";
    }
}

// A key that came from a front end goes on the command line only as one word.
bool IsOneWord(const std::string& s) {
    // Empty input is refused. Any byte up to and including space, or 0x7f, is refused too, so a
    // key cannot add words or a line end to the command; bytes above 0x7f pass.
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

// Lets the parse checks and the second-series fetch use the thread's own server connection.
class ThreadCall : public IServerCall {
  public:
    explicit ThreadCall(CTorvinConnectionThread& t) : t_(t) {}
    bool Call(const std::string& command, std::string& reply) override {
        return t_.MakeTMSCall(command, reply);
    }

  private:
    CTorvinConnectionThread& t_;
};

// The instance under `object` whose numeric id is `id`.
CInstanceNode* FindChildInstance(CMonitorNode* object, std::int32_t id) {
    // Walks the nodes after `object` through Next() until its subtree ends and returns the first
    // match. Both callers hold the store lock while it runs.
    const CMonitorNode* end = CNodeStore::SubtreeEnd(object);
    for (CMonitorNode* n = object->Next(); n && n != end; n = n->Next()) {
        if (n->GetKind() != NodeKind::Instance) continue;
        auto* inst = static_cast<CInstanceNode*>(n);
        if (inst->instanceId == id) return inst;
    }
    return nullptr;
}

}  // namespace

// The companion's id is the instance's id plus kSummaryCompanionOffset: 201052 gives 201082,
// looked for under the device's "Stops_Summary" object. When it is not in the tree, the lock is
// released, that object's instances are loaded, and the search runs again under a new lock.
std::optional<ChartInstance> CTorvinConnectionThread::SummaryCompanion(CInstanceNode* instance) {
    CMonitorNode* stops = nullptr;
    std::int32_t companionId = 0;
    {
        auto lock = store_.Lock();
        // The instance may have left the store since it was passed in, so it is checked before
        // use.
        if (!instance || !store_.Contains(instance)) return std::nullopt;
        CMonitorNode* object = instance->FindAncestor(NodeKind::Object);
        if (!object || !IsSummaryChartInstance(object->name, instance->instanceId))
            return std::nullopt;
        companionId = instance->instanceId + kSummaryCompanionOffset;
        CMonitorNode* device = object->FindAncestor(NodeKind::Device);
        if (!device) return std::nullopt;
        const CMonitorNode* end = CNodeStore::SubtreeEnd(device);
        for (CMonitorNode* n = device->Next(); n && n != end; n = n->Next())
            if (n->GetKind() == NodeKind::Object && n->name == kSummaryCompanionObjectName) {
                stops = n;
                break;
            }
        if (!stops) {
            TraceF("UpdateChart - no %s object beside %s", kSummaryCompanionObjectName,
                   instance->id.c_str());
            return std::nullopt;
        }
        if (CInstanceNode* c = FindChildInstance(stops, companionId)) return ChartInstanceFrom(*c);
    }
    // Not loaded yet: load the companion's object now (its failure recovers the connection),
    // let the tree show what came, and look again.
    loader_.LoadInstances(stops);
    // The load and the tree refresh run without the store lock, which the first block released on
    // leaving its scope.
    RefreshTreeView();
    auto lock = store_.Lock();
    // The load or refresh may have removed `stops`, so it is checked again before it is walked.
    if (!store_.Contains(stops)) return std::nullopt;
    if (CInstanceNode* c = FindChildInstance(stops, companionId)) return ChartInstanceFrom(*c);
    return std::nullopt;
}

OverlayFetcher CTorvinConnectionThread::TrackingFetcher() {
    OverlayFetcher fetch = WebOverlayFetcher();
    if (!fetch) return {};
    // Wraps the web fetch with a pause. While a pause is active, an error result is returned and
    // no request is made. A failure that took at least slowOverlayFailure, and was not ended by
    // Stop(), starts a pause of overlayPause. A success ends any pause, and a quick failure leaves
    // the state as it was.
    return [this, fetch = std::move(fetch)](const std::string& id, const std::string& first,
                                            const std::string& last) {
        const Clock::time_point start = Clock::now();
        if (overlaysPausedUntil_ && start < *overlaysPausedUntil_) {
            OverlayResult paused;
            paused.error =
                "the tracking overlays are paused after a web application that did "
                "not answer";
            Trace("Tracking overlays not asked for: their last fetch failed slowly");
            return paused;
        }
        OverlayResult r = fetch(id, first, last);
        if (!r.ok && !stop_ && Clock::now() - start >= options_.slowOverlayFailure) {
            overlaysPausedUntil_ = Clock::now() + options_.overlayPause;
            TraceF("Tracking overlays paused for %lld s after a slow failure: %s",
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::seconds>(options_.overlayPause)
                           .count()),
                   r.error.c_str());
        } else if (r.ok) {
            overlaysPausedUntil_.reset();
        }
        return r;
    };
}

OverlayFetcher CTorvinConnectionThread::WebOverlayFetcher() {
    // An overlay fetcher in the options replaces everything below; without one, the endpoint comes
    // from the options' trackingEndpoint, or else from the stored WebServerUrl and the connection
    // settings.
    if (options_.overlayFetcher) return options_.overlayFetcher;
    std::optional<HvWeb::HvServiceEndpoint> endpoint;
    if (options_.trackingEndpoint) {
        endpoint = options_.trackingEndpoint();
    } else {
        const ConnectionSettings s = GetSettings();
        std::string url = TrimBlanks(key_.ReadString("WebServerUrl", ""));
        // Without a stored URL, the connection's server name is reached over https.
        if (url.empty() && !s.server.empty()) url = "https://" + s.server;
        if (!url.empty()) endpoint = HvWeb::HvParseServiceBaseUrl(url);
        if (endpoint) {
            endpoint->extraCaBundle = key_.ReadString("ExtraCaBundle", "");
            endpoint->email = s.login;
            endpoint->password = s.password;
        }
    }
    if (!endpoint) return {};
    // The endpoint's timeout is never allowed above trackingTimeoutSeconds.
    endpoint->timeoutSeconds = std::min(endpoint->timeoutSeconds, options_.trackingTimeoutSeconds);
    // Stop() ends a call under way at once.
    endpoint->cancel = &stop_;
    return MakeTrackingFetcher(*endpoint);
}

// Refuses the reply when no window has `key` or the code is out of range. Otherwise it adds the
// summary companion to a history reply and the store's instance to a threshold reply, and checks
// that the reply parses. For a history reply with a `sequence` it also fetches the extras, then
// queues a copy through the host. Each refusal is traced and returns false.
bool CTorvinConnectionThread::UpdateChart(const std::string& key, int requestCode,
                                          const std::string& reply, CInstanceNode* instance,
                                          ChartModel* sequence) {
    if (!HasChartWindow(key)) {
        Trace("WARNING: No chart dialog object, no action taken");
        return false;
    }
    if (requestCode < PARSE_SERVER_TIME || requestCode > PARSE_SECONDARY_HISTORY) {
        TraceF("ERROR: UpdateChart - unknown request %d", requestCode);
        return false;
    }
    auto out = std::make_shared<ChartReply>();
    out->key = key;
    out->requestCode = requestCode;
    // SummaryCompanion may load instances and refresh the tree view before the history is passed
    // on.
    if (requestCode == PARSE_HISTORY) out->companion = SummaryCompanion(instance);
    // Threshold is the first step of HandleGetHistory, so the instance goes with the first reply
    // of a sequence.
    if (requestCode == PARSE_THRESHOLD && instance) {
        auto lock = store_.Lock();
        if (store_.Contains(instance)) out->instance = ChartInstanceFrom(*instance);
    }
    ThreadCall server(*this);
    if (!ChartReplyParses(requestCode, reply, server)) {
        TraceF("ERROR: UpdateChart(%s) failed with input %s", ParseName(requestCode),
               reply.c_str());
        return false;
    }
    // The sequence model takes in the charting options, so it matches what the window's model will
    // hold when the history extras are fetched.
    if (sequence && requestCode == PARSE_CHART_OPTIONS) sequence->ParseChartingOptions(reply);
    if (sequence && requestCode == PARSE_HISTORY) {
        // The overlays and the second series go with the history, fetched here so that the
        // window never waits for them; a window closed meanwhile drops them with the reply.
        sequence->companion = out->companion;
        out->extras = FetchHistoryExtras(*sequence, reply, TrackingFetcher(), server,
                                         [this, &key] { return HasChartWindow(key); });
        // The fetch can take long enough for the window to close, so the window is checked again
        // before anything is queued.
        if (!HasChartWindow(key)) {
            Trace("WARNING: No chart dialog object, no action taken");
            return false;
        }
    }
    out->text = reply;
    // The host can still refuse when the window was unregistered after the check above.
    if (!host_.UpdateChart(std::move(out))) {
        Trace("WARNING: No chart dialog object, no action taken");
        return false;
    }
    return true;
}

CTorvinConnectionThread::ChartRange CTorvinConnectionThread::ChartRangeOf(
    const std::string& key, const ChartInstance& chart) const {
    {
        std::lock_guard lock(chartMutex_);
        auto it = chartKeys_.find(key);
        // A remembered range with an empty start counts as none.
        if (it != chartKeys_.end() && !it->second.from.empty()) return it->second;
    }
    // Without a remembered range, today's range is worked out on a throwaway model.
    ChartModel today(chart);
    today.RequestHistory(kPeriodToday, 0);
    const ChartRequestState& r = today.instance.request;
    return {ChartRangeStartText(r.windowStart, today.Clock()),
            ChartRangeEndText(r.windowEnd, today.Clock())};
}

void CTorvinConnectionThread::RememberChartRange(const std::string& key, ChartRange range) {
    std::lock_guard lock(chartMutex_);
    auto it = chartKeys_.find(key);
    // Only a key that already has an entry is updated; an unknown key is ignored.
    if (it != chartKeys_.end()) it->second = std::move(range);
}

// Sends the sticky-note request for that code, or the event request for any other code, over the
// window's remembered days. A failed call recovers the connection and returns false. The chart's
// own refusal is only traced by UpdateChart and still returns true.
bool CTorvinConnectionThread::RefreshChartDays(const std::string& key, CInstanceNode* instance,
                                               int requestCode) {
    ChartInstance chart;
    {
        auto lock = store_.Lock();
        // An instance that has left the store leaves `chart` empty; it is used only when no range
        // is remembered.
        if (instance && store_.Contains(instance)) chart = ChartInstanceFrom(*instance);
    }
    const ChartRange range = ChartRangeOf(key, chart);
    const char* word = requestCode == PARSE_STICKY_NOTES ? "GSNU" : "geve2";
    const std::string command =
        std::string(word) + " " + key + " " + B64Arg(range.from) + " " + B64Arg(range.to) + "\r\n";
    std::string reply;
    if (!Call(command, reply)) {
        TraceF("ERROR: %s failed with input %s and output %s", word, command.c_str(),
               reply.c_str());
        RecoverFromTMSError();
        return false;
    }
    // A chart that no longer takes them (closed, or a reply it cannot read) is traced there.
    UpdateChart(key, requestCode, reply, instance);
    return true;
}

void CTorvinConnectionThread::HandleGetHistory() {
    const auto param = std::dynamic_pointer_cast<ChartHistoryParam>(current_.param);
    CMonitorNode* node = CurrentNode();
    std::string key;
    CInstanceNode* instance = nullptr;
    ChartInstance chart;
    {
        auto lock = store_.Lock();
        if (param) {
            // A key that is not a single word finds no node, and nothing is sent.
            if (IsOneWord(param->instanceKey))
                node = store_.FindById(NodeKind::Instance, param->instanceKey);
            else
                node = nullptr;
        }
        if (node && store_.Contains(node) && node->GetKind() == NodeKind::Instance) {
            instance = static_cast<CInstanceNode*>(node);
            key = instance->id;
            chart = ChartInstanceFrom(*instance);
        }
    }
    if (!instance) {
        Trace("GETHISTORY: no such instance, nothing sent");
        return;
    }
    if (!HasChartWindow(key)) {
        TraceF("GETHISTORY: no chart window for %s", key.c_str());
        return;
    }
    // The window's request state; without one the chart of today.
    ChartModel request(chart);
    if (param) {
        request.instance.request = param->request;
        // Both window bounds at zero mean the state has none; RequestHistory works them out from
        // the period and day offset.
        if (param->request.windowStart == 0 && param->request.windowEnd == 0)
            request.RequestHistory(param->request.period, param->request.dayOffset);
    } else {
        request.RequestHistory(kPeriodToday, 0);
    }
    const ChartRequestState& r = request.instance.request;
    const std::string from = ChartRangeStartText(r.windowStart, request.Clock());
    const std::string to = ChartRangeEndText(r.windowEnd, request.Clock());
    // Kept so that later event and sticky-note refreshes ask for the same days.
    RememberChartRange(key, {from, to});

    struct Step {
        std::string command;
        int code;
        const char* failure;  // trace of a failed call: the command, then the reply
    };
    // The order matters to UpdateChart: threshold first carries the instance, and the charting
    // options come before the history whose extras are fetched.
    const Step steps[] = {
        {"GETTHRESHOLD " + key + "\r\n", PARSE_THRESHOLD,
         "ERROR: getthreshold failed with input %s and output %s"},
        {"GET_USER_CHARTING_OPTIONS\r\n", PARSE_USER_CHARTING_OPTIONS,
         "ERROR: GET_USER_CHARTING_OPTIONS failed with input: %s\nand output: %s"},
        {"GET_CHARTING_OPTIONS " + key + "\r\n", PARSE_CHART_OPTIONS,
         "ERROR: GET_CHARTING_OPTIONS failed with input: %s\nand output: %s"},
        {"DBI " + key + "\r\n", PARSE_SERVER_TIME,
         "ERROR: DBI failed with input: %s\nand output: %s"},
        {request.HistoryRequestText(), PARSE_HISTORY,
         "ERROR: hist failed with input %s and output %s"},
        {"GSNU " + key + " " + B64Arg(from) + " " + B64Arg(to) + "\r\n", PARSE_STICKY_NOTES,
         "ERROR: GSNU failed with input %s and output %s"},
        {"TIMEZONE " + key + " NULL NULL NULL\r\n", PARSE_TIME_ZONE,
         "ERROR: Get Time zone failed with input %s (%s)"},
        {"geve2 " + key + " " + B64Arg(from) + " " + B64Arg(to) + "\r\n", PARSE_EVENTS,
         "ERROR: geve2 failed with input %s and output %s"},
    };
    for (const Step& s : steps) {
        std::string reply;
        const bool ok = Call(s.command, reply);
        // Each failure format takes the command, then the reply.
        if (!ok) TraceF(s.failure, s.command.c_str(), reply.c_str());
        // `taken` is false when the call failed, or when UpdateChart refused the reply for a
        // closed window or a failed parse.
        const bool taken = ok && UpdateChart(key, s.code, reply, instance, &request);
        if (ok && !taken && !HasChartWindow(key)) {
            // The window closed meanwhile: the rest of its data is not asked for, and the
            // connection is fine.
            TraceF("GETHISTORY: the chart of %s closed, its sequence ends", key.c_str());
            QueueCommand(C::AUTHENTICATED);
            return;
        }
        // A failed call or an unreadable reply resets the chart refresh counter and recovers the
        // connection, and the remaining steps are not sent.
        if (!taken) {
            SetChartRefreshCounter(0);
            RecoverFromTMSError();
            return;
        }
    }
    QueueCommand(C::AUTHENTICATED);
}

void CTorvinConnectionThread::HandleShowChartForEvent() {
    // The earlier state goes back on the queue before anything queued below.
    QueueCommand(previousState_.load());
    CMonitorNode* node = CurrentNode();
    std::int32_t number = 0;
    {
        auto lock = store_.Lock();
        if (!node || !store_.Contains(node) || node->GetKind() != NodeKind::Instance) {
            TraceF("ASSERT: SHOW_CHART_FOR_EVENT: bad node type %d for node %s",
                   node && store_.Contains(node) ? static_cast<int>(node->GetKind()) : 0,
                   node && store_.Contains(node) ? node->id.c_str() : "(null)");
            QueueCommand(C::AUTHENTICATED);
            return FinishCommand(CommandOutcome::Result::NothingSent, "not a metric instance");
        }
        number = static_cast<CInstanceNode*>(node)->instanceId;
    }
    std::string reply;
    if (!Call("GetEvent " + std::to_string(number) + "\r\n", reply)) {
        RecoverFromTMSError();
        return FinishCommand(CommandOutcome::Result::Failed, reply);
    }
    std::vector<EventRecord> events;
    // Any ParseEvents result other than 1 is treated as no event for this instance.
    if (CEventUtils::ParseEvents(reply, events) != 1) {
        TraceF("The event instance %d is not associated with an event flag", number);
        QueueCommand(C::AUTHENTICATED);
        return FinishCommand(CommandOutcome::Result::Done, "no event for this instance");
    }
    const EventRecord& event = events.front();
    CMonitorNode* device = nullptr;
    CInstanceNode* instance = nullptr;
    std::string objectName;
    {
        auto lock = store_.Lock();
        device = store_.FindById(NodeKind::Device, event.deviceId);
        instance =
            static_cast<CInstanceNode*>(store_.FindById(NodeKind::Instance, event.instanceId));
    }
    // The device is loaded but the instance is not: its object, found by the event's first label,
    // has its instances loaded, and the lookup runs again. When several objects match, the last
    // one is used.
    if (!instance && device) {
        Trace("Handling LOADINSTANCES request because instanceNode does not exist in local tree\n");
        // The event names its instance's object in its first label.
        CMonitorNode* object = nullptr;
        {
            auto lock = store_.Lock();
            const CMonitorNode* end = CNodeStore::SubtreeEnd(device);
            for (CMonitorNode* n = device->Next(); n && n != end; n = n->Next())
                if (n->GetKind() == NodeKind::Object && n->name == event.label1) object = n;
        }
        if (object) {
            loader_.LoadInstances(object);
            RefreshTreeView();
            auto lock = store_.Lock();
            instance =
                static_cast<CInstanceNode*>(store_.FindById(NodeKind::Instance, event.instanceId));
        }
    }
    // Without an instance, the item stays kNoNodeKey and the details stay default; the compliance
    // event is still shown.
    NodeKey item = kNoNodeKey;
    TreeItemDetails details;
    std::string day;
    {
        auto lock = store_.Lock();
        if (instance && store_.Contains(instance)) {
            item = view_.KeyOf(instance);
            details = DetailsOf(*instance);
        }
    }
    // The first eight characters of the start time are split at positions 4 and 6 and joined with
    // hyphens; a shorter start time leaves `day` empty.
    if (event.startTime.size() >= 8)
        day = event.startTime.substr(0, 4) + "-" + event.startTime.substr(4, 2) + "-" +
              event.startTime.substr(6, 2);
    // The chart opens only when the instance was found, even after the load above.
    if (instance) host_.OpenChart(event.instanceId, item, day);
    host_.ShowComplianceEvent(event, ComplianceDialogFor(event.eventType), item, details);
    QueueCommand(C::AUTHENTICATED);
    FinishCommand(CommandOutcome::Result::Done, "event " + std::to_string(event.eventId));
}

}  // namespace torvin
