/*
 * Splits server replies into "\r\n" lines and ";" fields and turns each line into an event,
 * sticky-note or shipment record. The three parsers work the same way. Each clears its output and
 * skips lines without a ";". It reads fields by position, with missing ones read as empty, and
 * checks a field before copying it. On the first bad field it returns -1 and keeps the records
 * already appended. Times pass through ConvertEventTime, which scans the sent text with
 * TimeScanner and yields a 14-digit string. Sticky-note parsing also fetches each author's e-mail
 * through the server and the cache.
 */
#include "events/event_record.h"

#include <cctype>
#include <climits>
#include <cstdio>

#include "common/trace.h"
#include "common/wire_fields.h"
#include "events/note_markup.h"
#include "events/server_call.h"

namespace torvin {

// Each "\r\n" ends a line, so "a\r\n\r\nb" gives "a" and an empty line, and the trailing "b" is
// dropped; a reply with no "\r\n" gives nothing.
std::vector<std::string_view> SplitReplyLines(std::string_view reply) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = reply.find("\r\n", pos);
        if (end == std::string_view::npos) break;
        lines.push_back(reply.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// "a;;b" gives "a", "", "b", and "a;" gives only "a". An empty line gives no fields at all, not
// one empty field.
std::vector<std::string_view> SplitReplyFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t semi = line.find(';', pos);
        if (semi == std::string_view::npos) {
            fields.push_back(line.substr(pos));
            break;
        }
        fields.push_back(line.substr(pos, semi - pos));
        pos = semi + 1;
    }
    return fields;
}

std::vector<std::string> SplitReplyToFields(std::string_view reply) {
    std::vector<std::string> out;
    for (std::string_view line : SplitReplyLines(reply)) {
        // A line without ";" contributes no field, even when it has text.
        if (line.find(';') == std::string_view::npos) continue;
        for (std::string_view f : SplitReplyFields(line)) out.emplace_back(f);
    }
    return out;
}

// Only bytes below 32 other than tab are refused; DEL and bytes of 128 and above pass.
bool IsStickyNoteMessageText(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 32 && c != '\t') return false;
    return true;
}

// Only the uppercase letters A, P and M are allowed, so "pm" fails here even though
// ConvertEventTime matches the suffix in any case.
bool IsDateTimeText(std::string_view s) {
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || c == '/' || c == ':' || c == 'A' || c == 'P' ||
                        c == 'M' || c == ' ';
        if (!ok) return false;
    }
    return true;
}

namespace {

// A scanner with the matching rules of "%d/%d/%d %d:%d:%d %9s".
class TimeScanner {
  public:
    explicit TimeScanner(std::string_view s) : s_(s) {}

    // Skips blanks, takes one optional sign, then needs at least one digit or fails without
    // moving. Digits stop accumulating once the value reaches INT_MAX and the result is clamped,
    // so "99999999999" reads as INT_MAX.
    bool Int(int& out) {
        SkipBlanks();
        std::size_t i = pos_;
        bool negative = false;
        if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) negative = s_[i++] == '-';
        const std::size_t digitsStart = i;
        long long v = 0;
        while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') {
            if (v < INT_MAX) v = v * 10 + (s_[i] - '0');
            ++i;
        }
        if (i == digitsStart) return false;
        if (v > INT_MAX) v = INT_MAX;
        out = static_cast<int>(negative ? -v : v);
        pos_ = i;
        return true;
    }
    // No blanks are skipped before the character, so "3 /7/2021" stops after the month.
    bool Literal(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void SkipBlanks() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    // Reads at most `max` non-blank characters after blanks, as "%9s" does; fails at the end of
    // the text.
    bool Word(std::string& out, std::size_t max) {
        SkipBlanks();
        const std::size_t start = pos_;
        while (pos_ < s_.size() && pos_ - start < max &&
               !std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
        out.assign(s_.substr(start, pos_ - start));
        return !out.empty();
    }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// `items` counts the matched conversions in the way a scanf return value would. Only 7 (full form
// with suffix) or 3 (date alone) pass, so a 24-hour time without AM or PM is refused. For example,
// "3/7/2021 1:05:09 PM" gives hour 13 and "20210307130509".
std::optional<std::string> ConvertEventTime(std::string_view text) {
    TimeScanner sc(text);
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    std::string suffix;
    int items = 0;
    // Each failed step returns at once, so `items` holds how far the text matched in order.
    [&] {
        if (!sc.Int(month)) return;
        ++items;
        if (!sc.Literal('/') || !sc.Int(day)) return;
        ++items;
        if (!sc.Literal('/') || !sc.Int(year)) return;
        ++items;
        if (!sc.Int(hour)) return;
        ++items;
        if (!sc.Literal(':') || !sc.Int(minute)) return;
        ++items;
        if (!sc.Literal(':') || !sc.Int(second)) return;
        ++items;
        if (!sc.Word(suffix, 9)) return;
        ++items;
    }();
    if (items != 7 && items != 3) return std::nullopt;
    if (items == 3) hour = minute = second = 0;
    if (items == 7) {
        // Any suffix other than "pm" counts as AM, so "12:30:00 AM" and "12:30:00 XY" both give
        // hour 0.
        if (EqualsNoCase(suffix, "pm")) {
            // An hour past 23 fails below either way; not adding keeps a saturated one whole.
            if (hour != 12 && hour <= 23) hour += 12;
        } else if (hour == 12) {
            hour = 0;
        }
    }
    // The day is checked only against 1..31 whatever the month, and the year against 1900..2050.
    if (year < 1900 || year > 2050 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    // Time parts are checked only for the full form; a date alone was zeroed above.
    if (items == 7 &&
        (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59))
        return std::nullopt;
    // After the range checks every part fits its width, so the result is always 14 digits.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute,
                  second);
    return std::string(buf);
}

namespace {

// Expects digits only, since callers run IsNumericField first. It stops at INT_MAX as soon as the
// value passes it, and an empty view gives 0.
std::int32_t DigitsValue(std::string_view s) {
    long long v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<std::int32_t>(v);
}

// Traces the bad field and returns -1, so each check can end the parse in one `return`.
int Fail(const char* what, std::string_view field) {
    TraceF("ERROR: CEventUtils::ParseEvents - illegal %s %.*s", what,
           static_cast<int>(field.size()), field.data());
    return -1;
}

}  // namespace

// Fields by position: 0 id, 2 group, 3 device, 4 text4, 5 instance, 6 type, 7 start, 8 end, 9
// priority, then 10 to 13 as text. Field 1 is not read.
int CEventUtils::ParseEvents(std::string_view reply, std::vector<EventRecord>& events) {
    events.clear();
    TraceF("EVENTS Parser - input = %.*s", static_cast<int>(reply.size()), reply.data());
    for (std::string_view line : SplitReplyLines(reply)) {
        if (line.find(';') == std::string_view::npos) continue;
        const auto f = SplitReplyFields(line);
        // Missing trailing fields read as empty, so a short line still reaches every check and
        // fails only where an empty field is refused.
        auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string_view(""); };
        EventRecord e;
        if (!IsNumericField(at(0))) return Fail("eventID", at(0));
        e.eventId = DigitsValue(at(0));
        // Group and device may be empty; the instance field gets the identifier check with no
        // empty exception.
        if (!at(2).empty() && !IsIdentifierField(at(2))) return Fail("groupID", at(2));
        e.groupId = at(2);
        if (!at(3).empty() && !IsIdentifierField(at(3))) return Fail("deviceID", at(3));
        e.deviceId = at(3);
        e.text4 = at(4);
        if (!IsIdentifierField(at(5))) return Fail("instanceID", at(5));
        e.instanceId = at(5);
        if (!IsNumericField(at(6))) return Fail("event type", at(6));
        e.eventType = DigitsValue(at(6));
        if (!IsDateTimeText(at(7))) return Fail("start time", at(7));
        // An empty start time passes IsDateTimeText but scans no item, so it fails here; a start
        // time is required.
        auto start = ConvertEventTime(at(7));
        if (!start) {
            // The whole reply goes into the trace alongside the bad token.
            TraceF(
                "ERROR: CEventUtils::ParseEvents - illegal timestamp for start time "
                "tok=%.*s\nbuf=%.*s",
                static_cast<int>(at(7).size()), at(7).data(), static_cast<int>(reply.size()),
                reply.data());
            return -1;
        }
        e.startTimeText = at(7);
        e.startTime = *start;
        if (!IsDateTimeText(at(8))) return Fail("end time", at(8));
        // An empty end time leaves both end fields empty, which marks an event that has not ended.
        if (!at(8).empty()) {
            auto end = ConvertEventTime(at(8));
            if (!end) {
                TraceF(
                    "ERROR: CEventUtils::ParseEvents - illegal timestamp for end time "
                    "tok=%.*s\nbuf=%.*s",
                    static_cast<int>(at(8).size()), at(8).data(), static_cast<int>(reply.size()),
                    reply.data());
                return -1;
            }
            e.endTimeText = at(8);
            e.endTime = *end;
        }
        if (!IsNumericField(at(9))) return Fail("priority", at(9));
        e.priority = DigitsValue(at(9));
        e.correctiveActions = at(10);
        e.label1 = at(11);
        e.label2 = at(12);
        e.text13 = at(13);
        events.push_back(std::move(e));
    }
    TraceF("ParseEvents returned %d events\n", static_cast<int>(events.size()));
    return static_cast<int>(events.size());
}

namespace {

int FailNote(const char* what, std::string_view field) {
    TraceF("ERROR: CEventUtils::ParseStickyNotes - illegal %s %.*s", what,
           static_cast<int>(field.size()), field.data());
    return -1;
}

}  // namespace

// Fields by position: 0 id, 1 time, 2 user, 3 instance, 4 message, 6 object with 7 as fallback, 8
// metric, 9 device, 10 text10. Field 5 is not read.
int CEventUtils::ParseStickyNotes(IServerCall& server, std::string_view reply,
                                  std::vector<StickyNoteRecord>& notes, UserEmailCache& cache) {
    notes.clear();
    TraceF("StickyNotes Parser - input = %.*s", static_cast<int>(reply.size()), reply.data());
    for (std::string_view line : SplitReplyLines(reply)) {
        if (line.find(';') == std::string_view::npos) continue;
        const auto f = SplitReplyFields(line);
        auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string_view(""); };
        StickyNoteRecord n;
        if (!IsNumericField(at(0))) return FailNote("id", at(0));
        n.noteId = DigitsValue(at(0));
        if (!IsDateTimeText(at(1))) return FailNote("timestamp", at(1));
        auto time = ConvertEventTime(at(1));
        if (!time) {
            TraceF("ERROR: CEventUtils::ParseStickyNotes - illegal timestamp tok=%.*s\nbuf=%.*s",
                   static_cast<int>(at(1).size()), at(1).data(), static_cast<int>(reply.size()),
                   reply.data());
            return -1;
        }
        n.time = *time;
        n.timeText = at(1);
        // A date alone is at most 10 characters, for example "12/31/2021", so it gets a zero time
        // while a full time text keeps its own.
        if (n.timeText.size() < 11) n.timeText += " 00:00:00";
        if (!IsIdentifierField(at(2))) return FailNote("userid", at(2));
        n.userId = at(2);
        // The lookup runs for every line that reaches it, including notes dropped below, and its
        // result is not checked.
        GetUserEmail(server, n.userId, n.userEmail, cache);
        if (!at(3).empty() && !IsIdentifierField(at(3))) return FailNote("instance", at(3));
        n.instanceId = at(3);
        if (!IsStickyNoteMessageText(at(4))) return FailNote("message", at(4));
        // Only a non-empty message is decoded. A note whose text stays empty is dropped at the
        // push, and the returned count excludes it.
        if (!at(4).empty()) n.text = DecodeStickyNote(at(4));
        n.objectName = at(6);
        // Field 7 stands in for the object name only when field 6 is empty.
        if (n.objectName.empty()) n.objectName = at(7);
        n.metricName = at(8);
        n.deviceName = at(9);
        n.text10 = at(10);
        if (!n.text.empty()) notes.push_back(std::move(n));
    }
    TraceF("ParseStickyNotes returned %d stickynotes", static_cast<int>(notes.size()));
    return static_cast<int>(notes.size());
}

// Only the event id is checked; the six other fields are copied as sent, and missing ones stay
// empty.
int CEventUtils::ParseShipmentRecord(std::string_view reply,
                                     std::vector<ShipmentRecord>& shipments) {
    shipments.clear();
    TraceF("ParseShipmentRecord - input = %.*s", static_cast<int>(reply.size()), reply.data());
    for (std::string_view line : SplitReplyLines(reply)) {
        if (line.find(';') == std::string_view::npos) continue;
        const auto f = SplitReplyFields(line);
        auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string_view(""); };
        ShipmentRecord r;
        if (!IsNumericField(at(0))) {
            TraceF("ERROR: ParseShipmentRecord - illegal eventID %.*s",
                   static_cast<int>(at(0).size()), at(0).data());
            return -1;
        }
        r.eventId = DigitsValue(at(0));
        r.poNumber = at(1);
        r.supplier1 = at(2);
        r.supplier2 = at(3);
        r.distributor1 = at(4);
        r.distributor2 = at(5);
        r.customer = at(6);
        shipments.push_back(std::move(r));
    }
    TraceF("ParseShipmentRecord returned %d shipment records\n",
           static_cast<int>(shipments.size()));
    return static_cast<int>(shipments.size());
}

}  // namespace torvin
