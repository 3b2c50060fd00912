// Compliance events, sticky notes and shipments as the server sends them (the "gaoe2",
// "GetEvent", "GetMostRecentEvent", "GSN"/"GSNU" and "GETSHIPMENTFOREVENT" replies), and the
// reply splitting and time conversion the event-side parsers share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/user_email_cache.h"

namespace torvin {

class IServerCall;

// Where the chart drew an event's marker; owned by the chart, zero on creation.
struct EventDisplayState {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t x = 0, y = 0;
    bool shown = false;
    bool selected = false;
};

struct EventRecord {
    std::int32_t eventId = 0;
    std::int32_t eventType = 0;
    std::int32_t reserved = 0;
    std::int32_t priority = 0;  // 1 Green .. 4 Black, any other "Unknown"
    std::string groupId;
    std::string deviceId;
    std::string label1;
    std::string text4;
    std::string instanceId;
    std::string label2;
    std::string startTimeText;  // as sent: month/day/year hour:minute:second AM|PM
    std::string startTime;      // YYYYMMDDhhmmss
    std::string endTimeText;    // empty while the event has not ended
    std::string endTime;
    std::string correctiveActions;
    std::string text13;
    EventDisplayState display;
};

// Where the chart placed a sticky note; zero on creation.
struct StickyNoteDisplayState {
    std::int32_t x = 0, y = 0;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool shown = false;
};

struct StickyNoteRecord {
    std::int32_t noteId = 0;
    std::string timeText;  // as sent; a date alone gets " 00:00:00"
    std::string time;      // YYYYMMDDhhmmss
    std::string userId;
    std::string userEmail;  // "unknown" when the lookup failed
    std::string instanceId;
    std::string text;  // decoded from its markup
    std::string deviceName;
    std::string objectName;
    std::string metricName;
    std::string text10;
    StickyNoteDisplayState display;
};

struct ShipmentRecord {
    std::int32_t eventId = 0;
    std::string poNumber;
    std::string supplier1, supplier2;
    std::string distributor1, distributor2;
    std::string customer;
};

// The lines of a reply: text up to each "\r\n"; what follows the last "\r\n" is not a line.
std::vector<std::string_view> SplitReplyLines(std::string_view reply);
// The fields of a line at each ";"; a ";" that ends the line opens no further field.
std::vector<std::string_view> SplitReplyFields(std::string_view line);
// Every field of every line that holds a ";", in order (the "gusr" reply).
std::vector<std::string> SplitReplyToFields(std::string_view reply);

// Field checks of the event-side records (the numeric and identifier checks are in
// common/wire_fields.h).
bool IsDateTimeText(std::string_view s);  // digits, "/", ":", "A", "P", "M", blank; empty passes
// A sticky note's message field: no control character but the tab, which a server keeps in a
// note as typed.
bool IsStickyNoteMessageText(std::string_view s);

// "m/d/yyyy h:mm:ss AM" (or a date alone) to "YYYYMMDDhhmmss"; nullopt when it does not scan
// or a part is out of range.
std::optional<std::string> ConvertEventTime(std::string_view text);

class CEventUtils {
  public:
    // Clears `events` and appends one record per line that holds a ";". Returns the number of
    // records, or -1 at the first invalid field (the records before it stay in `events`).
    static int ParseEvents(std::string_view reply, std::vector<EventRecord>& events);

    // Clears `notes` and appends one record per note line whose decoded text is not empty.
    // Looks the authors' addresses up through `server` (one "gusr" per author not cached).
    // Returns the number of records or -1 at the first invalid field.
    static int ParseStickyNotes(IServerCall& server, std::string_view reply,
                                std::vector<StickyNoteRecord>& notes,
                                UserEmailCache& cache = UserEmailCache::Process());

    // Clears `shipments` and appends one record per line; the count or -1.
    static int ParseShipmentRecord(std::string_view reply, std::vector<ShipmentRecord>& shipments);

    static bool GetUserEmail(IServerCall& server, std::string_view userId, std::string& email,
                             UserEmailCache& cache = UserEmailCache::Process()) {
        return torvin::GetUserEmail(server, userId, email, cache);
    }
};

}  // namespace torvin
