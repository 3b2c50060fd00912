// How strict the simulated server is with what a client sends: each time argument only in the
// form clients send for that command, refusals that never carry the request's text back, event
// lookups by what the argument is; and the demo and generated data that exercise the client.
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "sim_client.h"
#include "sim_program.h"

namespace torvin::sim::testing {
namespace {

// Instance key of the walk-in metric that the sticky-note tests read with GSN and write with ASN
// and GSNU.
const std::string kWalkInTemp = "{1A000000-0000-4000-8000-000000000007}";
// Device key whose objects the summary-instance test lists with objs2 and ists2_1.
const std::string kTrailer = "{DE000000-0000-4000-8000-000000000004}";

// Most arguments below go over the wire Base64-encoded; this short name keeps the request lines
// readable.
std::string B64(const std::string& s) {
    return Base64Encode(s);
}

// A refusal is any reply that begins with "-ERR"; rfind from position 0 only tests the prefix, so
// an empty reply counts as not refused.
bool Refused(const std::string& reply) {
    return reply.rfind("-ERR", 0) == 0;
}

// One time argument of one command: the command around the varied time, the form a client
// sends, and slips a client could make. Every slip is a time the lenient mode still reads, so
// only the strict mode refuses it.
struct TimeCase {
    // Label printed with every failed expectation, so a failure names the command and the argument
    // position.
    std::string what;
    // Builds the whole request line from a time text, which it encodes or not as that command's
    // clients do.
    std::function<std::string(const std::string&)> command;
    // The one form the strict server must serve for this argument.
    std::string exact;
    // Times that differ from the exact form only in shape; the lenient server must still serve
    // each one.
    std::vector<std::string> slips;
};

// Only the first lambda captures by copy, to hold the encoded note; the others use namespace-scope
// keys and need no capture.
std::vector<TimeCase> TimeCases() {
    // A well-formed note, so that only the time can make the ASN request fail.
    const std::string note = B64("<SN><MSG>x</MSG></SN>");
    return {
        {"ASN note time",
         [=](const std::string& t) {
             // The time is Base64-encoded and the two trailing NULLs leave the remaining ASN
             // arguments unset.
             return "ASN " + kFreezerTemp + " " + B64(t) + " " + note + " NULL NULL";
         },
         "03/15/2024 11:30:00",
         {"3/15/2024 11:30:00", "03/15/2024 11:30:00 AM", "2024-03-15 11:30:00", "03/15/2024",
          "03-15-2024 11:30:00"}},
        {"ueve event time",
         [](const std::string& t) { return "ueve " + kFreezerTemp + " 501 " + B64(t); },
         "2024-03-15 11:58:00",
         {"03/15/2024 11:58:00", "3/15/2024 11:58:00 AM", "2024-03-15"}},
        {"ueve time stamped after a note",
         [](const std::string& t) { return "ueve " + kFreezerTemp + " 501 " + B64(t); },
         "2024/03/15 11:58:00",
         {"2024/3/15 11:58:00", "2024/03/15"}},
        {"ueve2 event time",
         [](const std::string& t) {
             // Resolution code 1 and a Base64 text follow the time; the forms test shows code 0 is
             // refused strictly.
             return "ueve2 " + kTag + " 505 " + B64(t) + " 1 " + B64("Shipment was accepted.");
         },
         "2024-03-15 12:00:00",
         {"2024/03/15 12:00:00", "03/15/2024 12:00:00", "2024-03-15 12:00:00 PM"}},
        {"geve2 range start",
         [](const std::string& t) {
             // The end stays fixed in its exact form while the start varies. The start takes the
             // unpadded "0:0:0", so the padded "00:00:00" is a slip.
             return "geve2 " + kDairyTemp + " " + B64(t) + " " + B64("2024-03-14 23:59:59");
         },
         "2024-03-14 0:0:0",
         {"2024-03-14 00:00:00", "2024-03-14", "03/14/2024 0:0:0"}},
        {"geve2 range end",
         [](const std::string& t) {
             // The start is held in its exact unpadded form, so only the end can be refused.
             return "geve2 " + kDairyTemp + " " + B64("2024-03-14 0:0:0") + " " + B64(t);
         },
         "2024-03-14 23:59:59",
         {"2024-03-14 23:59:00", "03/14/2024 23:59:59", "2024-03-15"}},
        {"GSNU range start",
         [](const std::string& t) {
             // GSNU uses the same unpadded day start as geve2, but its slips also include the
             // slash date separator.
             return "GSNU " + kFreezerTemp + " " + B64(t) + " " + B64("2024-03-15 23:59:59");
         },
         "2024-03-15 0:0:0",
         {"2024-03-15 00:00:00", "2024/03/15 0:0:0"}},
        {"GSNU range end",
         [](const std::string& t) {
             // A different hour, or the month/day/year AM/PM form of the same instant, is still a
             // slip.
             return "GSNU " + kFreezerTemp + " " + B64("2024-03-15 0:0:0") + " " + B64(t);
         },
         "2024-03-15 23:59:59",
         {"2024-03-15 23:00:00", "3/15/2024 11:59:59 PM"}},
        {"HIST_DR2 range start",
         [](const std::string& t) {
             // The HIST_DR2 start is a bare date while its end carries a time, so each position
             // has its own exact form.
             return "HIST_DR2 " + kTag + " " + B64(t) + " " + B64("2024-03-12 23:00:00");
         },
         "2024-03-10",
         {"2024-03-10 0:0:0", "2024/03/10", "03/10/2024"}},
        {"HIST_DR2 range end",
         [](const std::string& t) {
             // The end must have zero-padded time fields: "23:0:0" is refused although the start
             // accepts bare dates.
             return "HIST_DR2 " + kTag + " " + B64("2024-03-10") + " " + B64(t);
         },
         "2024-03-12 23:00:00",
         {"2024-03-12", "2024-03-12 23:59:59", "2024-03-12 23:0:0"}},
        {"GetSecondaryHistory sample keys",
         [](const std::string& t) {
             // These times are not Base64-encoded. Each is a twelve-digit sample key, and dashed
             // or slashed dates are slips.
             return "GetSecondaryHistory " + kTag + " " + kTrailerAir + " " + t + " 202403110000";
         },
         "202403100000",
         {"2024-03-10", "2024/03/10"}},
    };
}

// The strict and lenient servers each get their own demo data. The exact form goes only to the
// strict one, so their stored notes and events can drift apart across the cases.
TEST(StrictTimesTest, EachTimeArgumentTakesOnlyTheFormClientsSend) {
    SimServer strict(Demo());
    // Default options are strict; only this flag makes the second server lenient.
    EngineOptions lenientOptions;
    lenientOptions.strict = false;
    SimServer lenient(Demo(), {}, lenientOptions);
    Client s(strict.Port()), l(lenient.Port());
    // Every command below needs a logged-in session; ASSERT stops the test rather than report one
    // failure per case.
    ASSERT_EQ(s.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    ASSERT_EQ(l.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    for (const TimeCase& k : TimeCases()) {
        // The exact form must be served ("+OK" prefix) before its slips are tried.
        std::string exact = s.Call(k.command(k.exact));
        EXPECT_EQ(exact.rfind("+OK", 0), 0u) << k.what << ": " << exact;
        for (const std::string& slip : k.slips) {
            EXPECT_TRUE(Refused(s.Call(k.command(slip)))) << k.what << ": " << slip;
            // The lenient server must serve the same slip, which shows the refusal comes from the
            // form check alone.
            std::string r = l.Call(k.command(slip));
            EXPECT_EQ(r.rfind("+OK", 0), 0u) << k.what << " (lenient): " << slip << ": " << r;
        }
    }
}

// Slips in the form of a request that a client could make: each is refused strictly and served
// when lenient, while the exact form beside it is served by both.
TEST(StrictFormsTest, EachFormSlipIsRefusedStrictlyAndServedWhenLenient) {
    SimServer strict(Demo());
    EngineOptions lenientOptions;
    lenientOptions.strict = false;
    SimServer lenient(Demo(), {}, lenientOptions);
    Client s(strict.Port()), l(lenient.Port());
    ASSERT_EQ(s.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    ASSERT_EQ(l.Login("demo@example.com", "demo"), "+OK Logged in\r\n");

    // Varies only the enabled flag and one limit; every other number keeps two decimals, so only
    // the varied field can be a slip.
    auto threshold = [](const std::string& enabled, const std::string& upperGreen) {
        return "SetThreshold " + kDairyTemp + " " + enabled + " 0 " + upperGreen +
               " 2.00 3.00 false NULL NULL NULL 3.00 2.00 1.00 NULL NULL NULL";
    };
    // The note time in its exact month/day/year form, shared by the ASN cases.
    const std::string noteTime = B64("03/15/2024 11:30:00");
    // ASN takes sticky-note markup (<SN>), while anot below takes event-note markup (<NOTE>).
    const std::string sticky = B64("<SN><MSG>x</MSG></SN>");
    const std::string note = B64("<NOTE severity=\"3\"><MSG>x</MSG></NOTE>");
    // The leading blank lets the range be appended directly after the identifier.
    const std::string range = " 202403100000 202403110000";
    // The exact request and the slip the strict server must refuse.
    struct Case {
        std::string what, exact, slip;
    };
    // Trailing blanks are per command: SetDevOOS and unsetDevOOS need one, while GETTHRESHOLD is
    // refused with one. substr(1, 36) takes the 36 characters inside the braces of a braced
    // identifier.
    const Case cases[] = {
        {"SetDevOOS without its closing blank", "SetDevOOS " + kRefrig + " ",
         "SetDevOOS " + kRefrig},
        {"unsetDevOOS without its closing blank", "unsetDevOOS " + kRefrig + " ",
         "unsetDevOOS " + kRefrig},
        {"a threshold with one decimal", threshold("true", "1.00"), threshold("true", "1.5")},
        {"a threshold without decimals", threshold("true", "1.00"), threshold("true", "1")},
        {"a threshold with three decimals", threshold("true", "1.00"), threshold("true", "1.000")},
        {"the enabled flag as a digit", threshold("false", "1.00"), threshold("0", "1.00")},
        {"the enabled flag in capitals", threshold("true", "1.00"), threshold("TRUE", "1.00")},
        {"ueve2 with resolution code 0",
         "ueve2 " + kTag + " 505 " + B64("NULL") + " 1 " + B64("Accepted."),
         "ueve2 " + kTag + " 505 " + B64("NULL") + " 0 " + B64("Accepted.")},
        {"TIMEZONE with the key alone", "TIMEZONE " + kDairyTemp + " NULL NULL NULL",
         "TIMEZONE " + kDairyTemp},
        {"TIMEZONE with a NULL short", "TIMEZONE " + kDairyTemp + " NULL NULL NULL",
         "TIMEZONE " + kDairyTemp + " NULL NULL"},
        {"TIMEZONE with a NULL more", "TIMEZONE " + kDairyTemp + " NULL NULL NULL",
         "TIMEZONE " + kDairyTemp + " NULL NULL NULL NULL"},
        {"a trailing extra argument", "GETTHRESHOLD " + kDairyTemp,
         "GETTHRESHOLD " + kDairyTemp + " 1"},
        {"a trailing blank", "GETTHRESHOLD " + kDairyTemp, "GETTHRESHOLD " + kDairyTemp + " "},
        {"a doubled blank", "hist " + kDairyTemp + " 0 0", "hist  " + kDairyTemp + " 0 0"},
        {"a leading blank", "GML " + kDairyTemp, " GML " + kDairyTemp},
        {"anot without its note markup", "anot " + kFreezerTemp + " 501 " + note,
         "anot " + kFreezerTemp + " 501 " + B64("x")},
        {"ASN without its note markup",
         "ASN " + kFreezerTemp + " " + noteTime + " " + sticky + " NULL NULL",
         "ASN " + kFreezerTemp + " " + noteTime + " " + B64("x") + " NULL NULL"},
        {"ASN with both instance and device",
         "ASN " + kFreezerTemp + " " + noteTime + " " + sticky + " NULL NULL",
         "ASN " + kFreezerTemp + " " + noteTime + " " + sticky + " " + kRefrig + " NULL"},
        {"GetSecondaryHistory with a bare id",
         "GetSecondaryHistory " + kTag + " " + kTrailerAir + range,
         "GetSecondaryHistory " + kTag + " " + kTrailerAir.substr(1, 36) + range},
    };
    // Each exact form goes to both servers before the slip, so both sides reach the slip in the
    // same state.
    for (const Case& k : cases) {
        for (Client* c : {&s, &l}) {
            const std::string r = c->Call(k.exact);
            EXPECT_EQ(r.rfind("+OK", 0), 0u) << k.what << ", exact: " << r;
        }
        // The slip must be refused strictly and served when lenient.
        EXPECT_TRUE(Refused(s.Call(k.slip))) << k.what;
        const std::string r = l.Call(k.slip);
        EXPECT_EQ(r.rfind("+OK", 0), 0u) << k.what << " (lenient): " << r;
    }
    // The request's literal braces around an identifier the web side sent braced: not a slip.
    for (Client* c : {&s, &l})
        EXPECT_EQ(c->CallRecords("GetSecondaryHistory " + kTag + " {" + kTrailerAir + "}" + range),
                  c->CallRecords("GetSecondaryHistory " + kTag + " " + kTrailerAir + range));
}

// HasTimeForm compares text against a form character by character, with no parsing of dates.
TEST(StrictTimesTest, ShapesAreMatchedCharacterByCharacter) {
    struct Case {
        const char* text;
        std::string_view form;
        bool match;
    };
    // A missing digit, a trailing blank, a "T" separator or a letter in a digit position each
    // fail. The day-start form accepts only the literal "0:0:0" ("0:0:1" fails), and empty text
    // does not match.
    const Case cases[] = {
        {"03/15/2024 11:30:00", kNoteTimeForm, true},
        {"03/15/2024 11:30:0", kNoteTimeForm, false},
        {"03/15/2024 11:30:00 ", kNoteTimeForm, false},
        {"03/15/2024T11:30:00", kNoteTimeForm, false},
        {"0a/15/2024 11:30:00", kNoteTimeForm, false},
        {"2024-03-15 0:0:0", kDayStartForm, true},
        {"2024-03-15 0:0:1", kDayStartForm, false},
        {"", kRangeFromForm, false},
        {"202403150000", kSampleKeyForm, true},
        {"20240315000", kSampleKeyForm, false},
    };
    // The text is printed on failure to name the case.
    for (const Case& k : cases) EXPECT_EQ(HasTimeForm(k.text, k.form), k.match) << k.text;
}

// Each test gets a fresh demo server and a logged-in client, so state changes do not leak between
// tests.
class StrictTest : public ::testing::Test {
  protected:
    // An ASSERT in SetUp ends the test before its body runs if login fails.
    void SetUp() override { ASSERT_EQ(c.Login("demo@example.com", "demo"), "+OK Logged in\r\n"); }

    // Whether an event is among the open ones.
    bool IsOpen(const std::string& eventId) {
        // The first field of each gaoe2 record is the event id.
        for (auto& r : c.CallRecords("gaoe2"))
            if (Split(r, ";")[0] == eventId) return true;
        return false;
    }
    // The end time of the latest event of an instance, as served.
    std::string EndOf(const std::string& instanceNumber) {
        // GetEvent takes an instance number; field 8 of its first record is the end time.
        auto r = c.CallRecords("GetEvent " + instanceNumber);
        return r.empty() ? "<none>" : Split(r[0], ";")[8];
    }

    // sim is declared before c, so it is built first and c can take its port; swapping the two
    // would connect to a server not yet made.
    SimServer sim{Demo()};
    Client c{sim.Port()};
};

TEST_F(StrictTest, AnEventUpdateWithoutATimeKeepsTheStoredEnd) {
    struct Case {
        std::string what, command;
        bool accepted;
    };
    // Only the Base64 of "NULL" is accepted by both commands. The bare word is accepted only by
    // ueve, and the lowercase "null" is refused, so the check is case-sensitive.
    const Case cases[] = {
        // An update without "stamp now" sends the Base64 of the word.
        {"ueve, Base64 of NULL", "ueve " + kFreezerTemp + " 501 " + B64("NULL"), true},
        // The follow-up of a note on a closed status sends the word itself.
        {"ueve, the word NULL", "ueve " + kFreezerTemp + " 501 NULL", true},
        {"ueve2, Base64 of NULL",
         "ueve2 " + kTag + " 505 " + B64("NULL") + " 2 " + B64("Shipment is still pending."), true},
        // No client sends the bare word as the time of "ueve2".
        {"ueve2, the word NULL", "ueve2 " + kTag + " 505 NULL 2 " + B64("x"), false},
        {"ueve, Base64 of null", "ueve " + kFreezerTemp + " 501 " + B64("null"), false},
    };
    // Each accepted update must answer exactly "+OK Event updated"; each refused one must answer
    // anything else.
    for (const Case& k : cases) {
        std::string r = c.Call(k.command);
        EXPECT_EQ(r == "+OK Event updated\r\n", k.accepted) << k.what << ": " << r;
    }
    // None of the accepted updates without a time ended events 501 or 505.
    EXPECT_TRUE(IsOpen("501"));
    EXPECT_TRUE(IsOpen("505"));

    // Once ended, a later update without a time leaves the end where it is.
    ASSERT_EQ(c.Call("ueve " + kFreezerTemp + " 501 " + B64("2024-03-15 11:58:00")),
              "+OK Event updated\r\n");
    // Instance 1003 holds event 501. The end sent as "2024-03-15 11:58:00" is served in the
    // month/day/year form with AM or PM.
    EXPECT_EQ(EndOf("1003"), "3/15/2024 11:58:00 AM");
    // A later update without a time neither clears the end nor reopens the event.
    EXPECT_EQ(c.Call("ueve " + kFreezerTemp + " 501 " + B64("NULL")), "+OK Event updated\r\n");
    EXPECT_EQ(EndOf("1003"), "3/15/2024 11:58:00 AM");
    EXPECT_FALSE(IsOpen("501"));
}

TEST_F(StrictTest, GetEventTakesAnInstanceNumberNeverAnEventId) {
    // Returns the first field of GetEvent's first record, or "none" when no record comes back.
    auto id = [&](const std::string& n) {
        auto r = c.CallRecords("GetEvent " + n);
        return r.empty() ? std::string("none") : Split(r[0], ";")[0];
    };
    // Instance numbers resolve to their latest event, while event ids such as 501 and 507 find
    // nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"1009", "507"},                     // the walk-in's door alarm metric and its event
        {"1003", "501"}, {"201051", "505"},  // the shipment tag: its latest of two events
        {"501", "none"},                     // an event id is not looked up
        {"507", "none"}, {"1002", "none"},   // a metric without events
    };
    for (auto& [n, expect] : cases) EXPECT_EQ(id(n), expect) << n;
    // An extra argument after the instance number is refused.
    EXPECT_TRUE(Refused(c.Call("GetEvent 1009 1")));
}

TEST_F(StrictTest, RefusalsNeverCarryTheRequestBack) {
    // Every argument holds "+OK" or "+ ": a refusal that repeated it would read as success.
    const std::string bad = "+OK";
    const std::string spaced = "+OK + x";
    // The injected text sits in each argument position of each command, raw or encoded, alongside
    // unknown numeric ids such as 999; every request must be refused.
    const std::vector<std::string> commands = {
        "+OK",
        "x+OK",
        "ackh " + bad,
        "deli " + bad,
        "hsts3 " + bad,
        "objs2 " + bad,
        "ists2_1 " + kRefrig + " " + spaced,
        "GML " + bad,
        "ackobj " + kRefrig + " " + B64(spaced),
        "delinactobj " + bad + " " + B64(spaced),
        "ackinst " + bad,
        "SetOOS " + bad,
        "unsetObjOOS " + kRefrig + " " + spaced,
        "SetDevOOS " + bad,
        "GETTHRESHOLD " + bad,
        "SetThreshold " + kDairyTemp + " true 0 1 2 +OK false NULL NULL NULL 3 2 1 NULL NULL NULL",
        "SetThreshold " + bad + " true 0 1 2 3 false NULL NULL NULL 3 2 1 NULL NULL NULL",
        "GET_CHARTING_OPTIONS " + bad,
        "SET_CHARTING_OPTIONS " + kDairyTemp + " NULL +OK 0 1 1 1 0 NULL -1 -1 -1 -1 -1 -1 -1",
        "hist " + bad + " 0 0",
        "hist " + kDairyTemp + " +OK 0",
        "hist " + kDairyTemp + " 5 0",
        "HIST_DR2 " + kDairyTemp + " " + B64(spaced) + " " + B64(spaced),
        "GetSecondaryHistory " + kTag + " {+OK} 202403100000 202403110000",
        "geve2 " + kDairyTemp + " " + B64(spaced) + " " + B64(spaced),
        "GetMostRecentEvent " + bad,
        "GetMostRecentEventForDevice " + bad,
        "GetMostRecentEventForObject " + kRefrig + " " + spaced,
        "gnot " + bad + " 501",
        "anot " + bad + " 501 " + B64("x"),
        "ueve " + kFreezerTemp + " 501 " + B64(spaced),
        "ueve " + bad + " 501 NULL",
        "ueve2 " + kTag + " 505 " + B64(spaced) + " 1 NULL",
        "GETSHIPMENTFOREVENT 999",
        "ADDSHIPPROP 999 +OK +OK",
        "GSNU " + kFreezerTemp + " " + B64(spaced) + " " + B64(spaced),
        "GSN " + bad + " NULL NULL NULL NULL",
        "GSN NULL NULL NULL " + kRefrig + " " + spaced,
        "ASN " + kFreezerTemp + " " + B64(spaced) + " " + B64("x") + " NULL NULL",
        "ASN NULL " + B64("03/15/2024 11:30:00") + " " + B64("x") + " " + bad + " NULL",
        "ASN " + bad + " " + B64("03/15/2024 11:30:00") + " " + B64("x") + " NULL NULL",
        "DSN 999",
        "gusr " + bad,
        "gcmd " + bad,
        "scmd " + kNorthside + " " + B64(spaced),
        "get_sitemapinfo " + bad,
        "CHANGEPASSWORD2 new1x +OK",
    };
    // A refusal must begin with "-ERR" and contain neither "+OK" nor "+ " anywhere in it.
    for (const std::string& cmd : commands) {
        std::string r = c.Call(cmd);
        EXPECT_TRUE(Refused(r)) << cmd << ": " << r;
        EXPECT_EQ(r.find("+OK"), std::string::npos) << cmd << ": " << r;
        EXPECT_EQ(r.find("+ "), std::string::npos) << cmd << ": " << r;
    }
    // Before login too.
    Client fresh(sim.Port());
    // An empty request goes first; its reply is not checked.
    fresh.Call("");
    // Commands sent before login, including one with no blank between the name and the injected
    // text.
    for (const std::string& cmd : {std::string("+OK"), std::string("grps4+OK"),
                                   std::string("resp +OK"), std::string("spid +OK")}) {
        // Here only "+OK" is checked for, not "+ ".
        std::string r = fresh.Call(cmd);
        EXPECT_TRUE(Refused(r)) << cmd << ": " << r;
        EXPECT_EQ(r.find("+OK"), std::string::npos) << cmd << ": " << r;
    }
    // A plain command name is still named, which helps whoever reads the audit.
    EXPECT_EQ(c.Call("frobnicate"), "-ERR Unknown command frobnicate\r\n");
}

TEST_F(StrictTest, ATabInAStickyNoteIsStoredAndServed) {
    // GSN with only the instance key set and the other four arguments NULL.
    auto notes = c.CallRecords("GSN " + kWalkInTemp + " NULL NULL NULL NULL");
    // The demo holds exactly one sticky note on this metric, and its markup already contains tabs.
    ASSERT_EQ(notes.size(), 1u);
    // Field 4 of a note record is its markup, served with the tabs intact.
    EXPECT_EQ(Split(notes[0], ";")[4],
              "<SN><MSG>Shelf readings:\tTop 39 F\tBottom 37 F</MSG></SN>");

    // The text contains no raw semicolon, the record field separator; its "%3B" must come back
    // exactly as written.
    const std::string text = "<SN><MSG>Probe\t36.5 F%3B fine</MSG></SN>";
    // Storing succeeds, and the reply is expected to carry 6 after "+OK".
    ASSERT_EQ(c.Call("ASN " + kWalkInTemp + " " + B64("03/15/2024 11:45:00") + " " + B64(text) +
                     " NULL NULL"),
              "+OK 6\r\n");
    // The day range uses the exact GSNU forms: unpadded start, padded end.
    auto day = c.CallRecords("GSNU " + kWalkInTemp + " " + B64("2024-03-15 0:0:0") + " " +
                             B64("2024-03-15 23:59:59"));
    // The demo note and the new one come back with the new note second, so its markup is field 4
    // of day[1].
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(Split(day[1], ";")[4], text);
}

TEST_F(StrictTest, TheDemoHasSummaryInstancesWithTheirStopsCompanions) {
    // The trailer's objects: a summary object and its companion beside the shipment tags.
    std::set<std::string> objects;
    // The first field of an objs2 record is the object name.
    for (auto& r : c.CallRecords("objs2 " + kTrailer)) objects.insert(Split(r, ";")[0]);
    ASSERT_TRUE(objects.count("Temperature_Summary"));
    ASSERT_TRUE(objects.count("Stops_Summary"));

    // Maps each Stops_Summary instance's numeric id to its key, so each summary instance can find
    // its companion.
    std::map<long, std::string> stops;  // numeric id -> key
    for (auto& r : c.CallRecords("ists2_1 " + kTrailer + " Stops_Summary"))
        stops[std::atol(Fields(r)[0].c_str())] = Fields(r)[1];
    auto summary = c.CallRecords("ists2_1 " + kTrailer + " Temperature_Summary");
    // At least two summary instances, so more than one companion pair is checked.
    ASSERT_GE(summary.size(), 2u);
    for (auto& r : summary) {
        auto f = Fields(r);
        long id = std::atol(f[0].c_str());
        // Summary ids must lie in 201051 to 201059 or 202051 to 202059.
        EXPECT_TRUE((id >= 201051 && id <= 201059) || (id >= 202051 && id <= 202059)) << id;
        // The companion: 30 higher under "Stops_Summary" of the same device, with history.
        ASSERT_TRUE(stops.count(id + 30)) << id;
        // hist with the key, 0 and -1 must return at least one sample for both instances of each
        // pair.
        EXPECT_FALSE(c.CallRecords("hist " + f[1] + " 0 -1").empty()) << id;
        EXPECT_FALSE(c.CallRecords("hist " + stops[id + 30] + " 0 -1").empty()) << id + 30;
    }
}

// The program itself: strict unless told otherwise. Its port is at the end of its first line.
class Program {
  public:
    // Starts the program with "--port 0" plus the extra arguments. The port is parsed after the
    // last colon of the first output line, so a line ending in ":5000" gives 5000. With no colon,
    // or when the program did not start and ReadLine gives "", the port stays 0.
    explicit Program(const std::vector<std::string>& extra) : program_(TMS_SIM_PATH, Args(extra)) {
        const std::string line = program_.ReadLine();
        if (auto colon = line.rfind(':'); colon != std::string::npos)
            port_ = std::atoi(line.c_str() + colon + 1);
    }
    // 0 when no port was read; the test asserts it is above 0.
    int Port() const { return port_; }

  private:
    // "--port 0" always comes first, and the extra arguments follow.
    static std::vector<std::string> Args(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Declared before port_, so the program is running when the constructor body reads its first
    // line. Destroying it sends SIGTERM and waits.
    SimProgram program_;
    int port_ = 0;
};

TEST(StrictProgramTest, TheProgramIsStrictUnlessToldToBeLenient) {
    // The unpadded month is a slip for the ASN note time, so only strict mode refuses this
    // request.
    const std::string slip = "ASN " + kFreezerTemp + " " + B64("3/15/2024 11:30:00") + " " +
                             B64("<SN><MSG>x</MSG></SN>") + " NULL NULL";
    for (bool lenient : {false, true}) {
        // Each pass starts a fresh program, which its destructor stops at the end of the pass.
        Program p(lenient ? std::vector<std::string>{"--lenient"} : std::vector<std::string>{});
        ASSERT_GT(p.Port(), 0);
        Client c(p.Port());
        ASSERT_EQ(c.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
        // Refused exactly when the program was started without "--lenient".
        EXPECT_EQ(Refused(c.Call(slip)), !lenient) << (lenient ? "lenient" : "default");
    }
}

// ---- generated installations ----

struct Served {
    // Counts gathered from the protocol walk: instances, those at levels 4 to 9, state metrics,
    // state metrics with complete labels, and sticky notes.
    std::size_t instances = 0, inEventBands = 0, stateMetrics = 0, labelled = 0, notes = 0;
    // Every instance key seen, used to check that open events point into the tree.
    std::set<std::string> keys;
    // The raw gaoe2 records, split by the caller.
    std::vector<std::string> openEvents;
};

// Reads a generated installation the way a client does, through the protocol.
Served ReadThrough(Client& c) {
    // Walks groups, then devices, objects and instances, in the order the protocol exposes them.
    Served s;
    for (auto& g : c.CallRecords("grps4")) {
        for (auto& d : c.CallRecords("hsts3 " + Fields(g)[0])) {
            std::string dev = Fields(d)[0];
            for (auto& o : c.CallRecords("objs2 " + dev)) {
                // The object name (the first field of its objs2 record) selects its instances.
                for (auto& i : c.CallRecords("ists2_1 " + dev + " " + Split(o, ";")[0])) {
                    auto f = Fields(i);
                    ++s.instances;
                    s.keys.insert(f[1]);
                    // Field 11 is the instance level; 4 to 9 are the bands that must each carry an
                    // open event.
                    int level = std::atoi(f[11].c_str());
                    if (level >= 4 && level <= 9) ++s.inEventBands;
                    // For a state metric, GML must give four labels, one of which has the metric's
                    // current value (field 3).
                    if (f[4] == "state") {
                        ++s.stateMetrics;
                        auto labels = c.CallRecords("GML " + f[1]);
                        bool valueNamed = false;
                        for (auto& l : labels) valueNamed |= Split(l, ";")[0] == f[3];
                        if (labels.size() == 4 && valueNamed) ++s.labelled;
                    }
                }
            }
            // Sticky notes are counted per device, with the device key in GSN's fourth argument.
            s.notes += c.CallRecords("GSN NULL NULL NULL " + dev + " NULL").size();
        }
    }
    s.openEvents = c.CallRecords("gaoe2");
    return s;
}

TEST(GeneratedTest, OpenEventsStickyNotesAndStateLabelsComeWithTheTree) {
    // Seed 7 fixes the generated contents. 2 groups × 5 devices × 4 objects × 25 instances gives
    // 1000 instances.
    SimServer sim(GenerateInstallation("groups=2,devices=5,objects=4,instances=25", 7, kStart));
    Client c(sim.Port());
    ASSERT_EQ(c.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    Served s = ReadThrough(c);
    EXPECT_EQ(s.instances, 1000u);
    // Every metric in the yellow or red band has its open event, on a metric of the tree.
    EXPECT_GT(s.inEventBands, 0u);
    // Exactly one open event per instance in the event bands.
    EXPECT_EQ(s.openEvents.size(), s.inEventBands);
    std::set<std::string> eventIds;
    for (auto& e : s.openEvents) {
        auto f = Split(e, ";");
        eventIds.insert(f[0]);
        // Field 5 of an open event is its instance key, and it must be among the walked keys.
        EXPECT_TRUE(s.keys.count(f[5])) << e;
        EXPECT_TRUE(IsGuid(f[2]) && IsGuid(f[3])) << e;  // group and device
        // Priority field 9 is 2 or 3, and end field 8 is empty for open events.
        EXPECT_TRUE(f[9] == "2" || f[9] == "3") << e;
        EXPECT_TRUE(f[8].empty()) << e;
    }
    // No two open events share an id.
    EXPECT_EQ(eventIds.size(), s.openEvents.size());
    // One sticky note in 25 metrics, one discrete metric with its labels in 10.
    EXPECT_EQ(s.notes, 40u);
    EXPECT_EQ(s.stateMetrics, 100u);
    EXPECT_EQ(s.labelled, s.stateMetrics);
}

TEST(GeneratedTest, TheSameSeedGivesTheSameInstallation) {
    // Concatenates the events, notes and instance key, type and value into one string, so two
    // installations compare with a single equality.
    auto summary = [](const Installation& ins) {
        std::string out;
        for (auto& e : ins.events)
            out += std::to_string(e.id) + e.instanceKey + std::to_string(e.start) + ";";
        for (auto& n : ins.stickyNotes) out += n.instanceKey + n.markup + std::to_string(n.time);
        for (auto& g : ins.groups)
            for (auto& d : g.devices)
                for (auto& o : d.objects)
                    for (auto& i : o.instances) out += i.key + i.dataType + i.value;
        return out;
    };
    const char* items = "groups=3,devices=4,objects=5,instances=20";
    std::string a = summary(GenerateInstallation(items, 11, kStart));
    // The same items and seed reproduce the string exactly, while seed 12 must change it.
    EXPECT_EQ(a, summary(GenerateInstallation(items, 11, kStart)));
    EXPECT_NE(a, summary(GenerateInstallation(items, 12, kStart)));

    // The benchmark size keeps every kind in proportion.
    Installation big =
        GenerateInstallation("groups=10,devices=100,objects=10,instances=10", 1, kStart);
    EXPECT_EQ(big.stickyNotes.size(), 4000u);
    EXPECT_GT(big.events.size(), 1000u);
    // The next ids are one past the counts: events.size() + 1, and 4000 notes give 4001.
    EXPECT_EQ(big.nextEventId, static_cast<int>(big.events.size()) + 1);
    EXPECT_EQ(big.nextNoteId, 4001);
}

}  // namespace
}  // namespace torvin::sim::testing
