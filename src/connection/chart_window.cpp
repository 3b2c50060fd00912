/*
 * Connects the connection thread's chart-data sequence to the chart model that each window parses.
 * Before handing a reply on, the thread asks ChartReplyParses, which parses it into a throwaway
 * model or vectors so that the window's own model is untouched. For a history reply,
 * FetchHistoryExtras parses it into the sequence model, fetches the tracking overlays and the
 * second series, and returns them as extras. On the window's side, ApplyChartReply copies the
 * store's instance fields and the companion into the model and passes the reply to the model's
 * UpdateChart. UseEventReaders fills the model's event and sticky-note callbacks with the shared
 * event parsers.
 */
#include "connection/chart_window.h"

#include <vector>

#include "common/trace.h"
#include "events/event_record.h"
#include "events/server_call.h"

namespace torvin {

namespace {

// The event readers fill the chart's overlay lists; times come as 14 digits and the chart
// keeps the 12-digit key.
std::string KeyOf(const std::string& time14) {
    // Shorter input yields an empty key, which both readers use to skip the record;
    // "12345678901234" becomes "123456789012".
    return time14.size() >= 12 ? time14.substr(0, 12) : std::string();
}

// Every call fails with an empty reply, so a sticky-note parse run through it uses only authors
// already cached.
class NoServer : public IServerCall {
  public:
    bool Call(const std::string&, std::string& reply) override {
        reply.clear();
        return false;
    }
};

}  // namespace

// History, secondary history and server time are parsed into a model built from an empty instance,
// and notes and events into local vectors that are thrown away. Four codes are accepted without
// any check, and an unknown code is refused.
bool ChartReplyParses(int requestCode, const std::string& reply, IServerCall& server) {
    switch (requestCode) {
        case PARSE_SERVER_TIME:
        case PARSE_HISTORY:
        case PARSE_SECONDARY_HISTORY: {
            ChartModel scratch(ChartInstance{});
            if (requestCode == PARSE_SERVER_TIME) return scratch.ParseServerTime(reply);
            // Only a negative count fails here; a history with zero samples still passes, while
            // FetchHistoryExtras stops on zero.
            return requestCode == PARSE_HISTORY ? scratch.ParseHistoryInternal(reply) >= 0
                                                : scratch.ParseSecondaryHistory(reply) >= 0;
        }
        case PARSE_STICKY_NOTES: {
            std::vector<StickyNoteRecord> notes;
            return CEventUtils::ParseStickyNotes(server, reply, notes) >= 0;
        }
        case PARSE_EVENTS: {
            std::vector<EventRecord> events;
            return CEventUtils::ParseEvents(reply, events) >= 0;
        }
        case PARSE_THRESHOLD:
        case PARSE_TIME_ZONE:
        case PARSE_CHART_OPTIONS:
        case PARSE_USER_CHARTING_OPTIONS:
            return true;
        default:
            return false;
    }
}

// Without a server, any sticky-note author that is not cached cannot be looked up.
bool ChartReplyParses(int requestCode, const std::string& reply) {
    NoServer none;
    return ChartReplyParses(requestCode, reply, none);
}

// The model is captured by reference and `server` by pointer, so both must outlive the callbacks
// stored in the model.
void UseEventReaders(ChartModel& model, IServerCall* server) {
    model.parseEvents = [&model](const std::string& reply) {
        std::vector<EventRecord> records;
        // On a failed parse the model's previous events stay as they were.
        if (CEventUtils::ParseEvents(reply, records) < 0) return false;
        model.events.clear();
        for (const EventRecord& r : records) {
            ChartEvent e;
            e.startKey = KeyOf(r.startTime);
            e.endKey = KeyOf(r.endTime);
            e.eventType = r.eventType;
            e.priority = r.priority;
            e.hasNotes = !r.correctiveActions.empty();
            e.eventId = r.eventId;
            // An event whose start time gives no key is dropped; an empty end key is kept.
            if (!e.startKey.empty()) model.events.push_back(std::move(e));
        }
        return true;
    };
    model.parseStickyNotes = [&model, server](const std::string& reply) {
        NoServer none;
        std::vector<StickyNoteRecord> records;
        // A null `server` falls back to a NoServer made for this call only.
        if (CEventUtils::ParseStickyNotes(server ? *server : none, reply, records) < 0)
            return false;
        model.notes.clear();
        for (const StickyNoteRecord& r : records) {
            const std::string key = KeyOf(r.time);
            // A note is kept only when its time yields a key.
            if (!key.empty()) model.notes.push_back({key, r.text, r.noteId});
        }
        return true;
    };
}

bool ApplyChartReply(ChartModel& model, const ChartReply& reply, bool* redraw) {
    // Only these five fields come from the store; the window's request state and the thresholds of
    // earlier replies are kept.
    if (reply.instance) {
        // The window's own request state and the replies' thresholds stay.
        ChartInstance& i = model.instance;
        i.instanceId = reply.instance->instanceId;
        i.title = reply.instance->title;
        i.dataType = reply.instance->dataType;
        i.metricLabels = reply.instance->metricLabels;
        i.hasTrackingData = reply.instance->hasTrackingData;
    }
    // This is set on every history reply, so an empty companion clears the one from a previous
    // sequence.
    if (reply.requestCode == PARSE_HISTORY) model.companion = reply.companion;
    const bool ok = model.UpdateChart(reply.requestCode, reply.text, reply.extras);
    // A redraw is asked for only after an events reply that parsed.
    if (redraw) *redraw = ok && reply.requestCode == PARSE_EVENTS;
    return ok;
}

ChartHistoryExtras FetchHistoryExtras(ChartModel& sequence, const std::string& history,
                                      const OverlayFetcher& fetch, IServerCall& server,
                                      const std::function<bool()>& wanted) {
    ChartHistoryExtras extras;
    // A result of zero or below, meaning a failure or no samples, returns empty extras, and no
    // overlays or second series are asked for.
    if (sequence.ParseHistoryInternal(history) <= 0) return extras;
    if (sequence.instance.hasTrackingData && fetch)
        extras.tracking =
            fetch(sequence.instance.id, sequence.primary.front().key, sequence.primary.back().key);
    // This runs even with empty tracking, so `sequence` ends up as the window's model will be.
    sequence.ApplyTrackingData(extras.tracking);
    if (wanted && !wanted()) return extras;
    const std::string request = sequence.SecondSeriesRequestText();
    if (request.empty()) return extras;
    std::string reply;
    // A failed call leaves the second series out; the history itself still goes.
    if (!server.Call(request, reply)) {
        TraceF("ERROR: the second series could not be fetched: %s", reply.c_str());
        return extras;
    }
    // An unreadable second series is traced and left out instead of failing the history.
    if (!ChartReplyParses(PARSE_SECONDARY_HISTORY, reply)) {
        TraceF("ERROR: UpdateChart(PARSE_SECONDARY_HISTORY) failed with input %s", reply.c_str());
        return extras;
    }
    extras.secondaryReply = std::move(reply);
    return extras;
}

std::string ChartRangeStartText(std::time_t windowStart, const LocalTime& lt) {
    // The time part is not zero-padded, as the event and sticky-note requests send it.
    return lt.Format(windowStart, "%Y-%m-%d") + " 0:0:0";
}

std::string ChartRangeEndText(std::time_t windowEnd, const LocalTime& lt) {
    return lt.Format(windowEnd, "%Y-%m-%d") + " 23:59:59";
}

bool IsSummaryChartInstance(const std::string& objectName, std::int32_t id) {
    // The bounds are inclusive: 201055 qualifies, 201060 and 202050 do not.
    return objectName == kSummaryObjectName &&
           ((id >= 201051 && id <= 201059) || (id >= 202051 && id <= 202059));
}

}  // namespace torvin
