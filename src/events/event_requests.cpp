/*
 * Builds the text commands the event windows send to the server, each a space-separated line
 * ending in "\r\n". Free text goes through B64Arg, which drops double quotes, converts to the wire
 * code page and Base64-encodes, or gives "NULL" when nothing is left. Keys and names go through
 * PlainArg, which blanks control characters so an argument cannot end the line early. Times are
 * formatted with strftime in the layout each command uses.
 */
#include "events/event_requests.h"

#include "common/codepage.h"
#include "common/crypto.h"

namespace torvin {

std::string B64Arg(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (c != '"') s += c;
    // The quotes are removed first, so text of nothing but double quotes is also sent as "NULL".
    if (s.empty()) return "NULL";
    return Base64Encode(ToWire(s));
}

std::string PlainArg(std::string_view text) {
    std::string s(text);
    // Turns control characters and DEL into blanks, so an embedded "\r\n" becomes two spaces.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return s;
}

std::string FormatTime(const char* format, const std::tm& t) {
    char buf[128];
    // strftime returns 0 when the result needs more than the buffer, which gives an empty string
    // here.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &t);
    return std::string(buf, n);
}

std::string GnotRequest(std::string_view instanceKey, std::int32_t eventId) {
    return "gnot " + PlainArg(instanceKey) + " " + std::to_string(eventId) + "\r\n";
}

std::string GetShipmentForEventRequest(std::int32_t eventId) {
    return "GETSHIPMENTFOREVENT " + std::to_string(eventId) + "\r\n";
}

std::string GusrRequest(std::string_view userId) {
    return "gusr " + PlainArg(userId) + "\r\n";
}

std::string CreateNoteRequest(std::string_view instanceKey, std::int32_t eventId,
                              std::string_view noteText) {
    return "anot " + PlainArg(instanceKey) + " " + std::to_string(eventId) + " " +
           B64Arg(noteText) + "\r\n";
}

std::optional<std::string> CreateNoteFollowUp(std::string_view instanceKey, std::int32_t eventId,
                                              bool stampNow, std::int32_t status,
                                              const std::tm& now) {
    std::string time;
    // Stamping wins over the status. Status 3 without stamping sends the bare word NULL as the
    // time, and any other status sends nothing.
    if (stampNow)
        time = B64Arg(FormatTime("%Y/%m/%d %H:%M:%S", now));
    else if (status == 3)
        time = "NULL";
    else
        return std::nullopt;
    return "ueve " + PlainArg(instanceKey) + " " + std::to_string(eventId) + " " + time + "\r\n";
}

std::optional<std::string> UpdateEventRequest(std::string_view instanceKey, std::int32_t eventId,
                                              std::int32_t resolutionCode,
                                              std::string_view resolutionText, bool stampNow,
                                              const std::tm& now) {
    // Codes outside 0..5 or a negative event id give no request at all.
    if (resolutionCode < 0 || resolutionCode > 5 || eventId < 0) return std::nullopt;
    // When not stamping, the word "NULL" is not empty, so B64Arg encodes it rather than passing
    // the bare NULL.
    const std::string time = stampNow ? FormatTime("%Y-%m-%d %H:%M:%S", now) : "NULL";
    const std::string head =
        PlainArg(instanceKey) + " " + std::to_string(eventId) + " " + B64Arg(time);
    // Code 0 sends the short "ueve" form without resolution text.
    if (resolutionCode == 0) return "ueve " + head + "\r\n";
    return "ueve2 " + head + " " + std::to_string(resolutionCode) + " " + B64Arg(resolutionText) +
           "\r\n";
}

std::string GetStickyNotesRequest(StickyNoteTarget target, std::string_view key,
                                  std::string_view deviceId, std::string_view objectName) {
    // Five positional slots: instance, two that are always NULL here, device, object. A device key
    // fills the fourth slot, an object fills the fourth and fifth, and an instance fills the
    // first.
    switch (target) {
        case StickyNoteTarget::Device:
            return "GSN NULL NULL NULL " + PlainArg(key) + " NULL\r\n";
        case StickyNoteTarget::Object:
            return "GSN NULL NULL NULL " + PlainArg(deviceId) + " " + PlainArg(objectName) + "\r\n";
        case StickyNoteTarget::Instance:
            break;
    }
    return "GSN " + PlainArg(key) + " NULL NULL NULL NULL\r\n";
}

std::string GetStickyNotesForRangeRequest(std::string_view instanceKey, std::string_view from,
                                          std::string_view to) {
    return "GSNU " + PlainArg(instanceKey) + " " + B64Arg(from) + " " + B64Arg(to) + "\r\n";
}

std::string CreateStickyNoteRequest(StickyNoteTarget target, std::string_view key,
                                    std::string_view deviceId, std::string_view objectName,
                                    const std::tm& noteTime, std::string_view noteMarkup) {
    std::string instance = "NULL", device = "NULL", object = "NULL";
    switch (target) {
        case StickyNoteTarget::Instance:
            instance = PlainArg(key);
            break;
        case StickyNoteTarget::Device:
            device = PlainArg(key);
            break;
        case StickyNoteTarget::Object:
            device = PlainArg(deviceId);
            // Unlike the get request, an empty object name keeps the NULL word.
            if (!objectName.empty()) object = PlainArg(objectName);
            break;
    }
    return "ASN " + instance + " " + B64Arg(FormatTime("%m/%d/%Y %H:%M:%S", noteTime)) + " " +
           B64Arg(noteMarkup) + " " + device + " " + object + "\r\n";
}

std::string DeleteStickyNoteRequest(std::int32_t noteId) {
    return "DSN " + std::to_string(noteId) + "\r\n";
}

std::string ShipmentPropertyRequest(std::int32_t eventId, std::string_view name,
                                    std::string_view value) {
    // An empty value deletes the property instead of adding it.
    if (value.empty())
        return "DELSHIPPROP " + std::to_string(eventId) + " " + PlainArg(name) + "\r\n";
    return "ADDSHIPPROP " + std::to_string(eventId) + " " + PlainArg(name) + " " + PlainArg(value) +
           "\r\n";
}

}  // namespace torvin
