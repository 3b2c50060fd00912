// Request lines of the event, note, sticky-note and shipment commands. Pure text: the caller
// sends them through the call primitive.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace torvin {

// A free text, name or date as one blank-free argument: double quotes removed, Base64 of the
// code-page bytes; "NULL" when nothing is left.
std::string B64Arg(std::string_view text);
// A plain-text argument: control characters (a line break would end the command) become blanks.
std::string PlainArg(std::string_view text);

std::string GnotRequest(std::string_view instanceKey, std::int32_t eventId);
std::string GetShipmentForEventRequest(std::int32_t eventId);
std::string GusrRequest(std::string_view userId);

// "anot" with the note text.
std::string CreateNoteRequest(std::string_view instanceKey, std::int32_t eventId,
                              std::string_view noteText);
// The event update that follows a posted note: stamped with `now` when `stampNow`, with "NULL"
// for the time when `status` is 3, else none.
std::optional<std::string> CreateNoteFollowUp(std::string_view instanceKey, std::int32_t eventId,
                                              bool stampNow, std::int32_t status,
                                              const std::tm& now);
// "ueve" (code 0) or "ueve2" (codes 1 to 5); none for another code or a negative event id.
std::optional<std::string> UpdateEventRequest(std::string_view instanceKey, std::int32_t eventId,
                                              std::int32_t resolutionCode,
                                              std::string_view resolutionText, bool stampNow,
                                              const std::tm& now);

// What a sticky note hangs on.
enum class StickyNoteTarget { Device, Object, Instance };

// "GSN" for a device (key), an object (device id and name) or an instance (key).
std::string GetStickyNotesRequest(StickyNoteTarget target, std::string_view key,
                                  std::string_view deviceId, std::string_view objectName);
// "GSNU" for an instance and a time range (texts as the chart holds them).
std::string GetStickyNotesForRangeRequest(std::string_view instanceKey, std::string_view from,
                                          std::string_view to);
// "ASN": the target fills the instance key, or the device id (and object name).
std::string CreateStickyNoteRequest(StickyNoteTarget target, std::string_view key,
                                    std::string_view deviceId, std::string_view objectName,
                                    const std::tm& noteTime, std::string_view noteMarkup);
std::string DeleteStickyNoteRequest(std::int32_t noteId);

// "DELSHIPPROP" for an empty value, else "ADDSHIPPROP" with the value as plain text.
std::string ShipmentPropertyRequest(std::int32_t eventId, std::string_view name,
                                    std::string_view value);

// strftime into a string.
std::string FormatTime(const char* format, const std::tm& t);

}  // namespace torvin
