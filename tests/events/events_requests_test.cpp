// Request lines of the event, note, sticky-note and shipment commands.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/calendar_fields.h"
#include "common/crypto.h"
#include "events/event_requests.h"

namespace torvin {
namespace {

const std::string kKey = "{11111111-2222-3333-4444-555555555555}";
const std::string kDev = "{DDDDDDDD-2222-3333-4444-555555555555}";

// Builds a std::tm from the calendar numbers as written: At(2021, 2, 3, 14, 5, 9) is printed as
// 2021/02/03 14:05:09 in the requests below.
std::tm At(int y, int mo, int d, int h, int mi, int s) {
    return CalendarFields(y, mo, d, h, mi, s);
}

std::string B64(const std::string& s) {
    return Base64Encode(s);
}

TEST(RequestArgs, Base64AndNull) {
    // Quotes are removed before encoding, so a "b" is sent as the encoding of a b. The é arrives
    // as UTF-8 and is encoded as its single code-page byte.
    const std::pair<const char*, std::string> cases[] = {
        {"", "NULL"},
        {"\"\"", "NULL"},  // nothing left once the quotes are gone
        {"a \"b\"", B64("a b")},
        {"two words", B64("two words")},
        {"caf\xC3\xA9", B64("caf\xE9")},  // the code-page bytes, not UTF-8
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(B64Arg(in), out) << in;
    // CR, LF and tab each become one space, so a\r\nb\tc turns into a, two spaces, b, a space and
    // c.
    EXPECT_EQ(PlainArg("a\r\nb\tc"), "a  b c");
}

TEST(Requests, JournalAndNotes) {
    const std::tm now = At(2021, 2, 3, 14, 5, 9);
    // CreateNoteRequest drops quotes from the markup before encoding. A follow-up with its flag
    // set sends the time with slashes, while without the flag 3 sends NULL. UpdateEventRequest
    // uses ueve for state 0 and otherwise ueve2, which adds the state and the encoded message; its
    // time uses dashes.
    const std::pair<std::string, std::string> cases[] = {
        {GnotRequest(kKey, 42), "gnot " + kKey + " 42\r\n"},
        {GetShipmentForEventRequest(42), "GETSHIPMENTFOREVENT 42\r\n"},
        {GusrRequest(kKey), "gusr " + kKey + "\r\n"},
        {CreateNoteRequest(kKey, 42, "<NOTE severity=\"1\"><MSG>x</MSG></NOTE>"),
         "anot " + kKey + " 42 " + B64("<NOTE severity=1><MSG>x</MSG></NOTE>") + "\r\n"},
        {CreateNoteRequest(kKey, 42, ""), "anot " + kKey + " 42 NULL\r\n"},
        {*CreateNoteFollowUp(kKey, 42, true, 0, now),
         "ueve " + kKey + " 42 " + B64("2021/02/03 14:05:09") + "\r\n"},
        {*CreateNoteFollowUp(kKey, 42, false, 3, now), "ueve " + kKey + " 42 NULL\r\n"},
        // The update encodes its time text, so "no time" travels as the Base64 of "NULL".
        {*UpdateEventRequest(kKey, 42, 0, "", false, now),
         "ueve " + kKey + " 42 " + B64("NULL") + "\r\n"},
        {*UpdateEventRequest(kKey, 42, 0, "", true, now),
         "ueve " + kKey + " 42 " + B64("2021-02-03 14:05:09") + "\r\n"},
        {*UpdateEventRequest(kKey, 42, 1, "Shipment was accepted.", false, now),
         "ueve2 " + kKey + " 42 " + B64("NULL") + " 1 " + B64("Shipment was accepted.") + "\r\n"},
        {*UpdateEventRequest(kKey, 0, 5, "", true, now),
         "ueve2 " + kKey + " 0 " + B64("2021-02-03 14:05:09") + " 5 NULL\r\n"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(Requests, ChecksThatSendNothing) {
    const std::tm now = At(2021, 2, 3, 14, 5, 9);
    // A follow-up without its flag sends nothing for 0 or 2. UpdateEventRequest refuses states 6,
    // 7 and -1 and event id -1, while states 0 to 5 and event 0 are accepted above.
    EXPECT_FALSE(CreateNoteFollowUp(kKey, 42, false, 0, now));
    EXPECT_FALSE(CreateNoteFollowUp(kKey, 42, false, 2, now));
    EXPECT_FALSE(UpdateEventRequest(kKey, 42, 7, "", false, now));
    EXPECT_FALSE(UpdateEventRequest(kKey, 42, 6, "", false, now));
    EXPECT_FALSE(UpdateEventRequest(kKey, 42, -1, "", false, now));
    EXPECT_FALSE(UpdateEventRequest(kKey, -1, 0, "", false, now));
}

TEST(Requests, StickyNotes) {
    const std::tm t = At(2021, 1, 2, 13, 5, 9);
    const std::string markup = "<SN><MSG>a%3Bb<BR>c</MSG></SN>";
    const std::string time = B64("01/02/2021 13:05:09");
    // GSN puts an instance key first and NULLs the rest. A device target fills the fourth slot,
    // and an object target uses the second id as the device with the object name unencoded, space
    // and all. ASN sends the time month first with padded fields, and the markup encoded.
    const std::pair<std::string, std::string> cases[] = {
        {GetStickyNotesRequest(StickyNoteTarget::Device, kDev, "", ""),
         "GSN NULL NULL NULL " + kDev + " NULL\r\n"},
        {GetStickyNotesRequest(StickyNoteTarget::Object, "", kDev, "Freezer 2"),
         "GSN NULL NULL NULL " + kDev + " Freezer 2\r\n"},
        {GetStickyNotesRequest(StickyNoteTarget::Instance, kKey, kDev, "o"),
         "GSN " + kKey + " NULL NULL NULL NULL\r\n"},
        {GetStickyNotesForRangeRequest(kKey, "2021-01-01 0:0:0", "2021-01-02 23:59:59"),
         "GSNU " + kKey + " " + B64("2021-01-01 0:0:0") + " " + B64("2021-01-02 23:59:59") +
             "\r\n"},
        {CreateStickyNoteRequest(StickyNoteTarget::Instance, kKey, "", "", t, markup),
         "ASN " + kKey + " " + time + " " + B64(markup) + " NULL NULL\r\n"},
        {CreateStickyNoteRequest(StickyNoteTarget::Device, kDev, "", "", t, markup),
         "ASN NULL " + time + " " + B64(markup) + " " + kDev + " NULL\r\n"},
        {CreateStickyNoteRequest(StickyNoteTarget::Object, "", kDev, "Obj", t, markup),
         "ASN NULL " + time + " " + B64(markup) + " " + kDev + " Obj\r\n"},
        {DeleteStickyNoteRequest(17), "DSN 17\r\n"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(Requests, ShipmentPropertiesStayOneLine) {
    // An empty value deletes the property instead of adding it.
    EXPECT_EQ(ShipmentPropertyRequest(9, "temp1", ""), "DELSHIPPROP 9 temp1\r\n");
    EXPECT_EQ(ShipmentPropertyRequest(9, "temp2", "38.5 F"), "ADDSHIPPROP 9 temp2 38.5 F\r\n");
    // A line break typed into the value would start a second command.
    EXPECT_EQ(ShipmentPropertyRequest(9, "temp3", "1\r\nDSN 4"),
              "ADDSHIPPROP 9 temp3 1  DSN 4\r\n");
}

}  // namespace
}  // namespace torvin
