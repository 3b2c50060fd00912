// Compliance-note building and reading, sticky-note markup, corrective actions and journal texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace.h"
#include "events/note_markup.h"

namespace torvin {
namespace {

// The 83-dash line that JournalEntry puts between the CRLFs of its separator.
const std::string kDashes(83, '-');

// ---- building ----

TEST(NoteBuilder, FreeTextIsEscaped) {
    // An apostrophe is doubled, ';' becomes ',', and both CRLF and a lone LF become "<BR>". '<',
    // '&' and '>' are kept as they are.
    ComplianceNoteBuilder b(2, "it's; here\r\nnext\nlast <&>");
    EXPECT_EQ(b.Finish(), "<NOTE severity=\"2\"><MSG>it''s, here<BR>next<BR>last <&></MSG></NOTE>");
}

// Each case starts from a builder with severity 3 and the given free text. The expected markup
// shows when the note opens with severity and when with priority.
TEST(NoteBuilder, PiecesOfEachDialog) {
    struct Case {
        const char* name;
        std::function<void(ComplianceNoteBuilder&)> add;
        const char* freeText;
        const char* expected;
    };
    const Case cases[] = {
        {"actions only open with severity",
         [](auto& b) {
             b.AddCheckedAction(0, "Check door");
             b.AddCheckedAction(3, "Call");
         },
         "",
         "<NOTE severity=\"3\"><ACTION id=\"0\">Completed Action - Check door</ACTION>"
         "<ACTION id=\"3\">Completed Action - Call</ACTION></NOTE>"},
        {"out of service alone opens with priority", [](auto& b) { b.AddOutOfServiceChange(true); },
         "", "<NOTE priority=\"3\"><MSG>The device has been taken out of service.</MSG></NOTE>"},
        {"out of service after text keeps severity",
         [](auto& b) { b.AddOutOfServiceChange(false); }, "t",
         "<NOTE severity=\"3\"><MSG>t</MSG><MSG>The device has been brought back into "
         "service.</MSG></NOTE>"},
        {"measured action with some values",
         [](auto& b) {
             // The values fill temp, accepted and rejected in that order. The empty middle one is
             // skipped in both the attributes and the label.
             b.AddMeasuredAction(2, "Temps", {"5", "", "1"});
         },
         "",
         "<NOTE severity=\"3\"><ACTION id=\"2\" temp=\"5\" rejected=\"1\" >Completed Action - "
         "Temps.  temperature = 5 cases rejected = 1</ACTION></NOTE>"},
        {"measured action without values", [](auto& b) { b.AddMeasuredAction(0, "X", {}); }, "",
         "<NOTE severity=\"3\"><ACTION id=\"0\" >Completed Action - X. </ACTION></NOTE>"},
        {"resolution", [](auto& b) { b.AddResolution(2); }, "",
         "<NOTE severity=\"3\"><ACTION id=1 resolution=pending >Completed Action - Resolution "
         "selected.. Shipment is still pending resolution.</ACTION></NOTE>"},
        {"resolution out of range adds nothing", [](auto& b) { b.AddResolution(4); }, "", ""},
        {"manual temperature added and removed",
         [](auto& b) {
             // A non-empty value at index 1 is reported as added under "temp1". An empty value at
             // index 3 is reported as removed.
             b.AddManualTemperature(1, "38.5");
             b.AddManualTemperature(3, "");
         },
         "",
         "<NOTE severity=\"3\"><ACTION id=0 temp1=\"38.5\" >Completed Action - Manual "
         "temperature reading added. temp1=38.5 </ACTION><ACTION id=0 >Manual temperature "
         "reading removed. temp3</ACTION></NOTE>"},
    };
    // A fresh builder per case, so pieces never carry over.
    for (const Case& c : cases) {
        ComplianceNoteBuilder b(3, c.freeText);
        c.add(b);
        EXPECT_EQ(b.Finish(), c.expected) << c.name;
    }
}

// Finish traces either the refusal or the full markup it returns. The callback is cleared before
// the check because it captures the local vector.
TEST(NoteBuilder, EmptyNoteIsNotPosted) {
    std::vector<std::string> lines;
    SetTraceCallback([&](std::string_view l) { lines.emplace_back(l); });
    ComplianceNoteBuilder b(1, "");
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Finish(), "");
    ComplianceNoteBuilder c(1, "x");
    c.Finish();
    SetTraceCallback(nullptr);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Empty note, not posting anything",
                                        "Posting Note: <NOTE severity=\"1\"><MSG>x</MSG></NOTE>"}));
}

// Values typed into the value boxes come back exactly, whatever characters they hold.
TEST(NoteBuilder, ValuesRoundTripThroughTheReader) {
    // Values holding '=', quotes, '>' and an entity-like text. The reader returns 0 and gives back
    // each value unchanged, after the id attribute.
    ComplianceNoteBuilder b(1, "");
    b.AddMeasuredAction(4, "A & B <x>", {"3=4 \"q\"", "a>b", "&amp;"});
    std::string journal;
    std::vector<CompletedAction> actions;
    ASSERT_EQ(ReadComplianceNote(b.Finish(), journal, actions), 0);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].id, 4);
    EXPECT_EQ(actions[0].attributes,
              (std::vector<std::pair<std::string, std::string>>{
                  {"id", "4"}, {"temp", "3=4 \"q\""}, {"accepted", "a>b"}, {"rejected", "&amp;"}}));
    EXPECT_EQ(actions[0].label,
              "Completed Action - A & B <x>.  temperature = 3=4 \"q\" cases accepted = a>b cases "
              "rejected = &amp;");
}

// Functions are a comma list with items trimmed of spaces. "closeevent" must be lowercase.
// Priorities 1 to 4 count; 0, 5 and non-numbers give none. Any() is true only when one of the two
// effects is present.
TEST(ActionEffects, Lists) {
    const struct {
        const char* function;
        bool close;
        int priority;  // 0: none
    } cases[] = {
        {"", false, 0},
        {"closeevent", true, 0},
        {"priority=3", false, 3},
        {"priority=5", false, 0},
        {"priority=0", false, 0},
        {"priority=x", false, 0},
        {"closeevent,priority=2", true, 2},
        {" closeevent , priority=4 ", true, 4},
        {"a,b,c,d,e,f,g,h,i,j,priority=1", false, 1},
        {"a,b,c,d,e,f,g,h,i,j,k,closeevent", false, 0},  // the 12th item is not read
        {"CloseEvent", false, 0},
    };
    for (const auto& c : cases) {
        const ActionEffects e = ParseActionEffects(c.function);
        EXPECT_EQ(e.closeEvent, c.close) << c.function;
        EXPECT_EQ(e.priority.value_or(0), c.priority) << c.function;
        EXPECT_EQ(e.Any(), c.close || c.priority != 0) << c.function;
    }
}

// ---- sticky notes ----

TEST(StickyNoteMarkup, EncodeAndDecode) {
    // ';' becomes "%3B" and CRLF becomes "<BR>"; a tab is kept. Decoding reverses both steps.
    const auto m = EncodeStickyNote("first; line\r\nsecond\ttab");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, "<SN><MSG>first%3B line<BR>second\ttab</MSG></SN>");
    EXPECT_EQ(DecodeStickyNote(*m), "first; line\r\nsecond\ttab");
    // Text holding '<', '>' or '&' is refused rather than escaped.
    for (const char* bad : {"a<b", "a>b", "a&b"}) EXPECT_FALSE(EncodeStickyNote(bad)) << bad;
    EXPECT_EQ(*EncodeStickyNote(""), "<SN><MSG></MSG></SN>");
}

// Only text inside the first MSG of an SN root is returned, with entities such as "&amp;" resolved
// and UTF-8 left as is. Any other shape gives an empty string.
TEST(StickyNoteMarkup, DecodeOnlySnMsgText) {
    const std::pair<const char*, const char*> cases[] = {
        {"<SN><MSG>a&amp;b</MSG></SN>", "a&b"},
        {"<SN><MSG>x</MSG><MSG>y</MSG></SN>", "x"},
        {"<SN><OTHER>x</OTHER></SN>", ""},
        {"<NOTE><MSG>x</MSG></NOTE>", ""},
        {"<SN><MSG>unclosed</SN>", ""},
        {"plain text", ""},
        {"", ""},
        {"<SN><MSG>\xC3\xA9t\xC3\xA9</MSG></SN>", "\xC3\xA9t\xC3\xA9"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(DecodeStickyNote(in), out) << in;
}

// ---- reading notes ----

struct Read {
    int result;
    std::string journal;
    std::vector<CompletedAction> actions;
};
Read ReadNote(const std::string& markup) {
    Read r;
    r.journal = "[before]";
    r.result = ReadComplianceNote(markup, r.journal, r.actions);
    return r;
}

// The message is appended after a CRLF and each action after CRLF and "* ". The action is marked
// completed with its id and label and has no function.
TEST(NoteReader, MessageAndAction) {
    const Read r = ReadNote(
        "<NOTE severity=\"3\"><MSG>a</MSG><ACTION id=\"2\">Completed Action - X</ACTION></NOTE>");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.journal, "[before]\r\na\r\n* Completed Action - X");
    ASSERT_EQ(r.actions.size(), 1u);
    EXPECT_EQ(r.actions[0].id, 2);
    EXPECT_TRUE(r.actions[0].completed);
    EXPECT_EQ(r.actions[0].label, "Completed Action - X");
    EXPECT_TRUE(r.actions[0].function.empty());
}

// Message text is kept raw, including '<', '&' and "]]>", and "<BR>" becomes CRLF. Only the first
// MSG is read. An SN root returns -2. Broken markup, text that is not markup, empty input and two
// roots return 0 and append nothing.
TEST(NoteReader, Cases) {
    const struct {
        const char* markup;
        int result;
        const char* journal;  // after "[before]"
        std::size_t actions;
    } cases[] = {
        {"<NOTE severity=\"1\"><MSG>x < y & z</MSG></NOTE>", 0, "\r\nx < y & z", 0},
        {"<NOTE severity=\"1\"><MSG>a<b=c ]]> d</MSG></NOTE>", 0, "\r\na<b=c ]]> d", 0},
        {"<NOTE severity=\"1\"><MSG>one<BR>two</MSG></NOTE>", 0, "\r\none\r\ntwo", 0},
        {"<NOTE severity=\"1\"><MSG>first</MSG><MSG>second</MSG></NOTE>", 0, "\r\nfirst", 0},
        // The actions after an out-of-service message are still read.
        {"<NOTE severity=\"1\"><MSG>c</MSG><MSG>oos</MSG><ACTION id=\"0\">A</ACTION></NOTE>", 0,
         "\r\nc\r\n* A", 1},
        {"<NOTE priority=\"2\"><ACTION id=\"0\">A</ACTION><ACTION id=\"1\">B</ACTION></NOTE>", 0,
         "\r\n* A\r\n* B", 2},
        {"<NOTE severity=\"1\"><ACTION id=\"0\"></ACTION></NOTE>", 0, "\r\n", 1},
        {"<NOTE severity=3><ACTION id=1 resolution=accepted >R</ACTION></NOTE>", 0, "\r\n* R", 1},
        {"<NOTE severity=\"1\"><MSG></MSG></NOTE>", 0, "", 0},
        {"<NOTE/>", 0, "", 0},
        {"<SN><MSG>x</MSG></SN>", -2, "", 0},
        {"<NOTE><MSG>unclosed</NOTE>", 0, "", 0},
        {"not markup", 0, "", 0},
        {"", 0, "", 0},
        {"<NOTE><MSG>x</MSG></NOTE><NOTE><MSG>y</MSG></NOTE>", 0, "", 0},
    };
    for (const auto& c : cases) {
        const Read r = ReadNote(c.markup);
        EXPECT_EQ(r.result, c.result) << c.markup;
        EXPECT_EQ(r.journal, std::string("[before]") + c.journal) << c.markup;
        EXPECT_EQ(r.actions.size(), c.actions) << c.markup;
    }
}

// Unquoted values are wrapped up to the next space or '>', and a value containing '=' is taken
// whole. Already quoted values and '=' inside element text stay untouched.
TEST(NoteReader, UnquotedAttributesAreQuoted) {
    EXPECT_EQ(QuoteAttributeValues("<ACTION id=1 resolution=accepted >a=b</ACTION>"),
              "<ACTION id=\"1\" resolution=\"accepted\" >a=b</ACTION>");
    EXPECT_EQ(QuoteAttributeValues("<A f=priority=2>"), "<A f=\"priority=2\">");
    EXPECT_EQ(QuoteAttributeValues("<A x=\"1\" y=2"), "<A x=\"1\" y=\"2\"");
    EXPECT_EQ(QuoteAttributeValues("<A f=\"priority=2\" g=\"a = b\">"),
              "<A f=\"priority=2\" g=\"a = b\">");
    EXPECT_EQ(QuoteAttributeValues("<MSG>a<b=c</MSG><A z=1>"), "<MSG>a<b=c</MSG><A z=\"1\">");
    // The reader accepts unquoted attributes: id 7 is read, and temp is the second attribute after
    // id.
    const Read r = ReadNote("<NOTE severity=2><ACTION id=7 temp=5>T</ACTION></NOTE>");
    ASSERT_EQ(r.actions.size(), 1u);
    EXPECT_EQ(r.actions[0].id, 7);
    EXPECT_EQ(r.actions[0].attributes[1], (std::pair<std::string, std::string>{"temp", "5"}));
}

// The markup comes from the server: no file, network or entity expansion may be reached.
TEST(NoteReader, HostileMarkupIsRefused) {
    // A DOCTYPE with an external entity gives no journal text and no action.
    const std::string xxe =
        "<!DOCTYPE NOTE [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<NOTE severity=\"1\"><ACTION id=\"1\">&x;</ACTION></NOTE>";
    const Read r = ReadNote(xxe);
    EXPECT_EQ(r.journal, "[before]");
    EXPECT_TRUE(r.actions.empty());
    EXPECT_EQ(DecodeStickyNote("<!DOCTYPE SN [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                               "<SN><MSG>&x;</MSG></SN>"),
              "");
    // Ten levels of entities, each referring ten times to the one before. "a" holds 10 characters,
    // so "k" would expand to 10^11 characters; decoding returns empty instead.
    std::string laughs = "<!DOCTYPE SN [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'k'; ++c) {
        std::string refs;
        for (int i = 0; i < 10; ++i) refs += std::string("&") + static_cast<char>(c - 1) + ";";
        laughs += std::string("<!ENTITY ") + c + " \"" + refs + "\">";
    }
    laughs += "]><SN><MSG>&k;</MSG></SN>";
    EXPECT_EQ(DecodeStickyNote(laughs), "");
    std::string recommendation;
    std::vector<CompletedAction> actions;
    // An external DTD makes corrective-action parsing fail with no recommendation set.
    EXPECT_FALSE(Parse_CorrectiveActions(
        "<!DOCTYPE R SYSTEM \"http://127.0.0.1:1/x.dtd\"><R><MSG>m</MSG></R>", recommendation,
        actions));
    EXPECT_TRUE(recommendation.empty());

    // Many line breaks: each becomes "\r\n" (in time linear in the text).
    std::string lines = "<SN><MSG>";
    // Each "a<BR>" decodes to "a\r\n", three characters, so 100000 of them give 300000.
    for (int i = 0; i < 100000; ++i) lines += "a<BR>";
    lines += "</MSG></SN>";
    const std::string decoded = DecodeStickyNote(lines);
    EXPECT_EQ(decoded.size(), 300000u);
    EXPECT_EQ(decoded.substr(0, 6), "a\r\na\r\n");

    // The MSG content alone is kMaxMarkupBytes long, so the whole markup exceeds the limit and
    // decodes to empty.
    const std::string huge = "<SN><MSG>" + std::string(kMaxMarkupBytes, 'x') + "</MSG></SN>";
    EXPECT_EQ(DecodeStickyNote(huge), "");
}

// ---- corrective actions ----

TEST(CorrectiveActions, MessagesAndActions) {
    std::string rec;
    std::vector<CompletedAction> actions;
    // The first MSG becomes the recommendation. ACTION functions are read quoted or unquoted. The
    // empty ACTION and the empty MSG are dropped.
    ASSERT_TRUE(Parse_CorrectiveActions(
        "<CA><MSG>Check the door.</MSG><ACTION function=\"closeevent\">Close it</ACTION>"
        "<ACTION function=priority=2>Lower</ACTION><ACTION></ACTION><MSG></MSG></CA>",
        rec, actions));
    EXPECT_EQ(rec, "Check the door.");
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].label, "Close it");
    EXPECT_EQ(actions[0].function, "closeevent");
    EXPECT_FALSE(actions[0].completed);
    // Recommended actions carry id -1 and are not completed.
    EXPECT_EQ(actions[0].id, -1);
    EXPECT_EQ(actions[1].function, "priority=2");
}

TEST(CorrectiveActions, StopsAtUnexpectedElementKeepingWhatWasRead) {
    std::string rec;
    std::vector<CompletedAction> actions;
    // Parsing stops at the unexpected element but keeps action A, read before it.
    EXPECT_FALSE(Parse_CorrectiveActions("<CA><ACTION>A</ACTION><OTHER/><ACTION>B</ACTION></CA>",
                                         rec, actions));
    EXPECT_EQ(actions.size(), 1u);
    // A raw '&' fails here, unlike in note messages. Empty input succeeds.
    EXPECT_FALSE(Parse_CorrectiveActions("<CA><MSG>a & b</MSG></CA>", rec, actions));
    EXPECT_TRUE(Parse_CorrectiveActions("", rec, actions));
}

// ---- journal texts ----

TEST(JournalText, Entry) {
    // The time is padded to 26 columns: a 19-character time gets 7 spaces. Then come the user,
    // CRLF, the body as given, and the separator.
    EXPECT_EQ(JournalEntry("1/2/2021 1:00:00 PM", "ann@example.com", "\r\nhello"),
              "1/2/2021 1:00:00 PM       ann@example.com\r\n\r\nhello\r\n" + kDashes + "\r\n\r\n");
    const std::string longTime(30, '9');
    // A 30-character time gets no padding. An empty body leaves just the header line's CRLF before
    // the separator.
    EXPECT_EQ(JournalEntry(longTime, "a", ""), longTime + "a\r\n" + JournalSeparator());
}

TEST(JournalText, Labels) {
    const std::pair<int, const char*> levels[] = {
        {0, "Unknown"},       {1, "Level 1 (Green)"}, {2, "Level 2 (Yellow)"},
        {3, "Level 3 (Red)"}, {4, "Level 4 (Black)"}, {5, "Unknown"},
        {-1, "Unknown"},
    };
    // Only levels 1 to 4 have names.
    for (auto [p, text] : levels) EXPECT_EQ(SeverityText(p), text) << p;
    EXPECT_EQ(InstanceLabel("a", "b", "c"), "a | b | c");
    EXPECT_EQ(EndTimeShown(""), "Not yet ended.");
    EXPECT_EQ(EndTimeShown("1/2/2021"), "1/2/2021");
}

TEST(JournalText, EventJournal) {
    EventJournalFields f;
    f.eventId = 42;
    f.instanceLabel = "a | b | c";
    f.severity = "Level 3 (Red)";
    f.startTime = "1/2/2021 1:00:00 PM";
    f.endTime = "Not yet ended.";
    f.recommendation = "Check";
    f.actionsTaken = "Completed Action - X\r\n";
    f.journal = "t  ann\r\n\r\nhi\r\n---\r\n\r\nt2  bob\r\n";
    // In the journal section each blank-line CRLF pair collapses to one "\n", while single CRLFs
    // stay. The actions-taken text is copied as is, followed by blank lines.
    EXPECT_EQ(EventJournalText(f),
              "Compliance Journal for Event ID=42\n\nInstance:\ta | b | c\nSeverity:\tLevel 3 "
              "(Red)\nStart Time:\t1/2/2021 1:00:00 PM\nEnd Time:\tNot yet ended.\n\nRECOMMENDED "
              "CORRECTIVE ACTIONS\n\nCheck\n\nACTIONS ALREADY TAKEN\n\nCompleted Action - "
              "X\r\n\n\nEVENT JOURNAL\n\nt  ann\nhi\r\n---\nt2  bob\r\n");
}

TEST(JournalText, SupplierDelivery) {
    SupplierJournalFields f;
    f.event.eventId = 7;
    f.event.instanceLabel = "L";
    f.event.severity = "S";
    f.event.startTime = "st";
    f.event.endTime = "et";
    f.event.journal = "j\r\n\r\n";
    f.resolution = 3;
    f.temp[0] = "38";
    const std::string tail =
        "Instance:\tL\nSeverity:\tS\nResolution:\tRejected\nStart Time:\tst\nEnd Time:\tet\n"
        "Manual Temp 1:\t38\nManual Temp 2:\t\nManual Temp 3:\t\n \nEvent Journal\n \nj\n";
    // With no shipment, the heading names the event id. Resolution 3 prints as "Rejected", all
    // three manual temperatures are listed even when empty, and the journal "j\r\n\r\n" becomes
    // "j\n".
    EXPECT_EQ(SupplierJournalText(f), "Compliance Journal for Event ID=7\n\n" + tail);

    f.shipments.push_back({7, "PO123", "s1", "s2", "d1", "d2", "cust"});
    // With a shipment, the heading names its PO number, underlined with 42 '=', the length of the
    // heading. Supplier and distributor parts are joined with " - ".
    EXPECT_EQ(SupplierJournalText(f), "Compliance Journal for Shipment PO # PO123\n" +
                                          std::string(42, '=') +
                                          "\nSupplier:\ts1 - s2\nDistributor:\td1 - d2\nCustomer:"
                                          "\tcust\n" +
                                          tail);
    // Resolution 0 has no text.
    EXPECT_EQ(ResolutionText(0), "");
}

}  // namespace
}  // namespace torvin
