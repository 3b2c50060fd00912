// The compliance journal: window choice, the loading sequence, the journal state, the notes the
// dialogs post, the sticky-note dialog's checks and the journal's output files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/trace.h"
#include "events/compliance_journal.h"
#include "fake_server.h"

namespace torvin {
namespace {

using testing::FakeServer;
using testing::UserReply;

// Instance id given to every test event. LoadingSequence expects the first server call to be
// "gnot", this key and the event id, so changing it changes the expected command text.
const std::string kKey = "{11111111-2222-3333-4444-555555555555}";
// Author id used in the note lines. SetUp makes the server answer "gusr" for this id with a user
// reply, so the journal header of each note shows that user's email in place of the id.
const std::string kAnn = "{AAAAAAAA-2222-3333-4444-555555555555}";
// Separator written after every journal entry that has a body: CRLF, 83 dashes, two CRLFs. In
// NoteDataBuildsJournalAndCompletedActions the sticky-note line gets only its header line and no
// separator.
const std::string kSep = "\r\n" + std::string(83, '-') + "\r\n\r\n";

// Builds the event every load test uses. Label1 and label2 surround the "Temp" passed to Open,
// giving "Store 5 | Temp | Freezer". The type picks the window: 5 goes to the event journal and
// 305 to the supplier window in LoadingSequence.
EventRecord Event(int id, int type) {
    EventRecord e;
    e.eventId = id;
    e.eventType = type;
    e.priority = 3;
    e.instanceId = kKey;
    e.label1 = "Store 5";
    e.label2 = "Freezer";
    e.startTimeText = "1/2/2021 1:05:09 PM";
    // One MSG and two ACTION elements with a function attribute. Open turns them into the
    // recommendation text and two recommended actions, and Boxes below mirrors the same two
    // functions.
    e.correctiveActions =
        "<CA><MSG>Move the product.</MSG><ACTION function=\"closeevent\">Close door</ACTION>"
        "<ACTION function=\"priority=2\">Call tech</ACTION></CA>";
    return e;
}

// One line of a "gnot" reply: number, time, author id, event id and note markup, joined by
// semicolons and ended by CRLF. Callers wrap the lines in a "+OK" header and a "." line.
std::string NoteLine(int n, const std::string& time, const std::string& user, int eventId,
                     const std::string& markup) {
    return std::to_string(n) + ";" + time + ";" + user + ";" + std::to_string(eventId) + ";" +
           markup + "\r\n";
}

// A journal window that records the operations the connection thread calls.
class RecordingView : public ComplianceEventView {
  public:
    // The wrapped journal shares the fixture's server and email cache, so author lookups go to the
    // "gusr" answer set in SetUp and are counted in server.calls.
    RecordingView(IServerCall& server, ComplianceWindow kind, UserEmailCache& emails)
        : journal(server, kind, emails) {}
    // Both arguments are ignored. The journal is opened with "Temp" as the middle part of the
    // instance label, the same value OpenFillsTheShownTexts passes.
    void Open(CInstanceNode*, bool) override {
        ops.push_back("Open");
        journal.Open("Temp");
    }
    void SetEvent(const EventRecord& e) override {
        ops.push_back("SetEvent");
        journal.SetEvent(e);
    }
    EventRecord GetEvent() const override { return journal.GetEvent(); }
    bool IsVisible() const override { return visible; }
    // The title is captured at the moment of showing, so LoadingSequence proves that the event id
    // was already set when Show ran. Only Show sets visible, which the failure cases check stays
    // false.
    void Show() override {
        ops.push_back("Show " + journal.Title());
        visible = true;
    }
    // The journal's result is passed through so that a parse failure reaches LoadEventJournal and
    // stops the load.
    bool SetNoteData(const std::string& reply) override {
        ops.push_back("SetNoteData");
        return journal.SetNoteData(reply);
    }
    // As with notes, a false return here is what makes the "shipments do not parse" case fail the
    // load.
    bool SetShipmentData(const std::string& reply) override {
        ops.push_back("SetShipmentData");
        return journal.SetShipmentData(reply);
    }
    std::string GetField(std::string_view name) const override { return journal.GetField(name); }
    void SetField(std::string_view name, std::string_view text) override {
        journal.SetField(name, text);
    }
    // Public so that tests can read the journal's state after the load and the ops list of calls
    // made on the window.
    CComplianceJournal journal;
    std::vector<std::string> ops;
    bool visible = false;
};

// One recording view per window kind. The selection is kept in current so a test can check which
// view LoadEventJournal chose.
class Frame : public IComplianceWindows {
  public:
    Frame(IServerCall& server, UserEmailCache& emails)
        : eventWindow(server, ComplianceWindow::EventJournal, emails),
          supplierWindow(server, ComplianceWindow::SupplierDelivery, emails) {}
    // Any kind other than EventJournal maps to the supplier window.
    ComplianceEventView* SelectComplianceWindow(ComplianceWindow which) override {
        current = which == ComplianceWindow::EventJournal ? &eventWindow : &supplierWindow;
        return current;
    }
    RecordingView eventWindow, supplierWindow;
    RecordingView* current = nullptr;
};

// The trace callback captures this, so TearDown clears it; otherwise a later trace would write
// into the vector of a destroyed fixture.
class Journal : public ::testing::Test {
  protected:
    void SetUp() override {
        SetTraceCallback([this](std::string_view l) { traces.emplace_back(l); });
        server.Answer("gusr " + kAnn, UserReply(kAnn, "ann@example.com"));
    }
    void TearDown() override { SetTraceCallback(nullptr); }
    // Substring match over every captured line. The expected text may be only the start of a line,
    // such as the SetNoteData failure that ends with "with data: " followed by the reply.
    bool Traced(std::string_view text) const {
        for (const auto& l : traces)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    FakeServer server;
    UserEmailCache emails;
    std::vector<std::string> traces;
};

// ---- loading sequence ----

TEST_F(Journal, LoadingSequence) {
    // One note for event 42, matching the event passed in below, so SetNoteData succeeds on both
    // passes.
    server.Answer("gnot", "+OK 1 Records\r\n" +
                              NoteLine(1, "1/2/2021 2:00:00 PM", kAnn, 42,
                                       "<NOTE severity=\"3\"><MSG>hi</MSG></NOTE>") +
                              ".\r\n");
    // Shipment fields in the order SupplierJournalText uses: event id, PO number, the two supplier
    // parts, the two distributor parts and the customer.
    server.Answer("GETSHIPMENTFOREVENT", "+OK 1 Records\r\n42;PO1;s1;s2;d1;d2;c\r\n.\r\n");
    // Both kinds run the same sequence; only the chosen window differs.
    for (int type : {5, 305}) {
        // A fresh frame per pass keeps ops empty. Clearing calls makes front and back refer to
        // this pass's first and last requests.
        Frame frame(server, emails);
        server.calls.clear();
        ASSERT_TRUE(LoadEventJournal(server, frame, Event(42, type), nullptr)) << type;
        RecordingView& view = type == 5 ? frame.eventWindow : frame.supplierWindow;
        EXPECT_EQ(frame.current, &view);
        // SetEvent comes first because note parsing checks each line's event id against the
        // current event. Open and Show run only after both replies were accepted.
        EXPECT_EQ(view.ops,
                  (std::vector<std::string>{"SetEvent", "SetNoteData", "SetShipmentData", "Open",
                                            "Show Compliance Journal for Event ID=42"}));
        EXPECT_EQ(server.calls.front(), "gnot " + kKey + " 42\r\n");
        EXPECT_EQ(server.calls.back(), "GETSHIPMENTFOREVENT 42\r\n");
        EXPECT_EQ(view.journal.Shipments().size(), 1u);
    }
}

// Each case breaks one stage. ops shows how far loading got, calls counts the server requests made
// before it stopped, and the trace names the failing step. In every case the window is never
// shown.
TEST_F(Journal, LoadingStopsAtTheFirstFailure) {
    const std::string goodNotes = "+OK 0 Records\r\n.\r\n";
    const std::string goodShipments = "+OK 0 Records\r\n.\r\n";
    const struct {
        const char* name;
        std::string notes;
        bool notesOk;
        std::string shipments;
        bool shipmentsOk;
        std::size_t calls;
        std::vector<std::string> ops;
        std::string trace;
    } cases[] = {
        {"gnot fails",
         "-ERR",
         false,
         goodShipments,
         true,
         1,
         {"SetEvent"},
         "ERROR: MakeTMSCall failed with command: gnot " + kKey + " 42\r\n"},
        {"notes of another event",
         "+OK\r\n" + NoteLine(1, "t", kAnn, 41, "<NOTE/>") + ".\r\n",
         true,
         goodShipments,
         true,
         2,
         {"SetEvent", "SetNoteData"},
         "ERROR: aMF->m_CurrentComplianceEventDialog->SetNoteData failed with data: "},
        {"shipments call fails",
         goodNotes,
         true,
         "-ERR",
         false,
         2,
         {"SetEvent", "SetNoteData"},
         "ERROR: MakeTMSCall failed with command: GETSHIPMENTFOREVENT 42"},
        {"shipments do not parse",
         goodNotes,
         true,
         "+OK\r\nx;PO\r\n.\r\n",
         true,
         2,
         {"SetEvent", "SetNoteData", "SetShipmentData"},
         "WARNING: aMF->m_CurrentComplianceEventDialog->SetShipmentData returned false"},
    };
    // The answers are replaced each pass. calls and traces are cleared so the counts and the trace
    // search see only this case.
    for (const auto& c : cases) {
        server.Answer("gnot", c.notes, c.notesOk);
        server.Answer("GETSHIPMENTFOREVENT", c.shipments, c.shipmentsOk);
        server.calls.clear();
        traces.clear();
        Frame frame(server, emails);
        // Type 1 loads into the event-journal window, which is the only view inspected.
        EXPECT_FALSE(LoadEventJournal(server, frame, Event(42, 1), nullptr)) << c.name;
        EXPECT_EQ(frame.eventWindow.ops, c.ops) << c.name;
        EXPECT_FALSE(frame.eventWindow.visible) << c.name;
        EXPECT_EQ(server.calls.size(), c.calls) << c.name;
        EXPECT_TRUE(Traced(c.trace)) << c.name;
    }
}

// ---- journal state ----

TEST_F(Journal, NoteDataBuildsJournalAndCompletedActions) {
    // Parses the reply directly, without the loading sequence.
    CComplianceJournal j(server, ComplianceWindow::EventJournal, emails);
    j.SetEvent(Event(42, 1));
    // A note with a completed action, a sticky note and a note without actions. Each header pads
    // the time to 26 columns, so the 19-character time gets 7 spaces before the email. Bodies
    // follow a blank line, and each action line is prefixed with "* ".
    const std::string reply =
        "+OK 3 Records\r\n" +
        NoteLine(1, "1/2/2021 2:00:00 PM", kAnn, 42,
                 "<NOTE severity=\"3\"><MSG>a</MSG><ACTION id=\"1\">Completed Action - Call "
                 "tech</ACTION></NOTE>") +
        NoteLine(2, "1/3/2021 2:00:00 PM", kAnn, 42, "<SN><MSG>x</MSG></SN>") +
        NoteLine(3, "1/4/2021 2:00:00 PM", kAnn, 42, "<NOTE severity=\"1\"><MSG>b</MSG></NOTE>") +
        ".\r\n";
    ASSERT_TRUE(j.ParseNoteData(reply));
    EXPECT_EQ(j.GetField("notes"),
              "1/2/2021 2:00:00 PM       ann@example.com\r\n\r\na\r\n* Completed Action - Call "
              "tech" +
                  kSep +
                  "1/3/2021 2:00:00 PM       ann@example.com\r\n"
                  "1/4/2021 2:00:00 PM       ann@example.com\r\n\r\nb" +
                  kSep);
    // Only the ACTION in the first note is taken, with its id read from the id attribute.
    ASSERT_EQ(j.CompletedActions().size(), 1u);
    EXPECT_EQ(j.CompletedActions()[0].id, 1);
    // One lookup for the author of all three notes.
    EXPECT_EQ(server.calls.size(), 1u);

    // A second reply replaces the first; a line of another event ends the parse.
    EXPECT_FALSE(j.ParseNoteData("+OK\r\n" + NoteLine(1, "t", kAnn, 7, "<NOTE/>") + ".\r\n"));
    // The parse stops at the mismatching line but still leaves its header: "t" plus 25 spaces
    // reaches the same 26 columns. Completed actions are cleared, showing the first reply was
    // replaced rather than appended to.
    EXPECT_EQ(j.GetField("notes"), std::string("t") + std::string(25, ' ') + "ann@example.com\r\n");
    EXPECT_TRUE(j.CompletedActions().empty());
    EXPECT_TRUE(Traced("ERROR:  in ParseNoteData: id 7 does not match 42"));
    // A line with only four fields, missing the markup, also fails.
    EXPECT_FALSE(j.ParseNoteData("+OK\r\n1;t;" + kAnn + ";x\r\n.\r\n"));
}

// Fills the fields Open derives from the event, the notes and the corrective actions.
TEST_F(Journal, OpenFillsTheShownTexts) {
    CComplianceJournal j(server, ComplianceWindow::EventJournal, emails);
    EventRecord e = Event(42, 1);
    // Outside the four named levels, so the severity shows "Unknown", as SeverityText does for 0,
    // 5 and -1.
    e.priority = 5;
    j.SetEvent(e);
    j.SetNoteData("+OK\r\n" +
                  NoteLine(1, "t", kAnn, 42,
                           "<NOTE severity=\"1\"><ACTION id=\"0\">Completed Action - Close "
                           "door</ACTION></NOTE>") +
                  ".\r\n");
    j.Open("Temp");
    EXPECT_EQ(j.InstanceLabelText(), "Store 5 | Temp | Freezer");
    EXPECT_EQ(j.SeverityShown(), "Unknown");
    // An empty end time shows the placeholder from EndTimeShown.
    EXPECT_EQ(j.GetField("endTime"), "Not yet ended.");
    EXPECT_EQ(j.Recommendation(), "Move the product.");
    ASSERT_EQ(j.RecommendedActions().size(), 2u);
    // Built from the completed actions of the notes, one line per action ending with CRLF.
    EXPECT_EQ(j.GetField("actionsTaken"), "Completed Action - Close door\r\n");

    // Only known field names are kept: "endTime" is stored and read back, "other" reads as empty.
    j.SetField("endTime", "1/5/2021");
    j.SetField("other", "x");
    EXPECT_EQ(j.GetField("endTime"), "1/5/2021");
    EXPECT_EQ(j.GetField("other"), "");
    // The heading "Compliance Journal for Event ID=42" is 34 characters; with the two newlines,
    // that makes the 36 checked.
    EXPECT_EQ(j.JournalText().substr(0, 36), "Compliance Journal for Event ID=42\n\n");
}

// With a shipment, the heading names the PO number. "Compliance Journal for Shipment PO # ABCDE"
// is 42 characters plus a newline (43), then 42 '=' and a newline (43), for the 86 compared.
TEST_F(Journal, SupplierJournalText) {
    CComplianceJournal j(server, ComplianceWindow::SupplierDelivery, emails);
    j.SetEvent(Event(42, 300));
    ASSERT_TRUE(j.SetShipmentData("+OK\r\n42;ABCDE;s1;s2;d1;d2;c\r\n.\r\n"));
    j.Open("Temp");
    // Resolution 1 prints as "Accepted". temps is indexed from 0 while the printed labels count
    // from 1, so index 1 is "Manual Temp 2".
    j.resolution = 1;
    j.temps[1] = "40";
    const std::string text = j.JournalText();
    EXPECT_EQ(text.substr(0, 43 + 43),
              "Compliance Journal for Shipment PO # ABCDE\n" + std::string(42, '=') + "\n");
    EXPECT_NE(text.find("\nResolution:\tAccepted\n"), std::string::npos);
    EXPECT_NE(text.find("\nManual Temp 2:\t40\n"), std::string::npos);
}

// ---- note dialogs ----

std::vector<ActionBox> Boxes() {
    // Three recommended actions, the third with an empty label. One completed record, id 1,
    // carries temp and rejected values. ActionBoxesFor matches it to recommended index 1, so box 1
    // is completed with those values, and the empty label hides box 2.
    std::vector<CompletedAction> rec(3);
    rec[0].label = "Close door";
    rec[0].function = "closeevent";
    rec[1].label = "Call tech";
    rec[1].function = "priority=2";
    rec[2].label = "";
    std::vector<CompletedAction> done(1);
    done[0].id = 1;
    done[0].attributes = {{"id", "1"}, {"temp", "5"}, {"rejected", "2"}};
    return ActionBoxesFor(rec, done);
}

TEST(NoteDialogs, ActionBoxes) {
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_TRUE(boxes[0].visible);
    EXPECT_FALSE(boxes[0].completed);
    EXPECT_TRUE(boxes[1].completed);
    EXPECT_EQ(boxes[1].values.temp, "5");
    EXPECT_EQ(boxes[1].values.rejected, "2");
    EXPECT_FALSE(boxes[2].visible);
    // Twelve recommended actions still give exactly kActionBoxes boxes.
    EXPECT_EQ(ActionBoxesFor(std::vector<CompletedAction>(12), {}).size(), kActionBoxes);
}

// With no box checked, no free text and no out-of-service box, there is nothing to post and no
// service change.
TEST(NoteDialogs, AddNote) {
    AddNoteInput in;
    in.severity = 2;
    in.boxes = Boxes();
    EXPECT_EQ(BuildAddNote(in).note, "");
    EXPECT_FALSE(BuildAddNote(in).setOutOfService);

    // An already completed or hidden box adds nothing, checked or not.
    in.checked = {true, true, true};
    // Only box 0 is open and visible, so it alone adds an action. The out-of-service message with
    // no free text makes the note open with a priority attribute. Box 1 holds the "priority=2"
    // function but is completed, which leaves priority unset.
    in.outOfServiceBox = true;
    const NotePost p = BuildAddNote(in);
    EXPECT_EQ(p.note,
              "<NOTE priority=\"2\"><MSG>The device has been taken out of service.</MSG>"
              "<ACTION id=\"0\">Completed Action - Close door</ACTION></NOTE>");
    EXPECT_EQ(p.setOutOfService, true);
    EXPECT_TRUE(p.updateEvent);
    EXPECT_TRUE(p.stampNow);
    EXPECT_FALSE(p.priority);

    // The node is already out of service, so the checked box adds no change message. With only
    // free text, the note opens with severity and asks for no event update.
    in.nodeOutOfService = true;
    in.checked = {};
    in.freeText = "fine";
    const NotePost q = BuildAddNote(in);
    EXPECT_EQ(q.note, "<NOTE severity=\"2\"><MSG>fine</MSG></NOTE>");
    EXPECT_FALSE(q.setOutOfService);
    EXPECT_FALSE(q.updateEvent);
}

// Free text with a semicolon, which the builder turns into a comma. Box 0 has three value slots
// (temp, accepted, rejected) with the last one empty. Box 1 has no values and carries
// "priority=1".
TEST(NoteDialogs, ComplianceNotes) {
    ComplianceNotesInput in;
    in.severity = 3;
    in.freeText = "Checked; ok";
    std::vector<CompletedAction> rec(2);
    rec[0].label = "Take Product Temperatures";
    rec[1].label = "Lower";
    rec[1].function = "priority=1";
    in.boxes = ActionBoxesFor(rec, {});
    in.checked = {true, true};
    in.values = {{"38", "10", ""}, {}};
    in.actionsTaken = "old\r\n";
    in.journal = "older entry";
    in.now.tm_year = 121;
    in.now.tm_mon = 1;
    in.now.tm_mday = 3;
    in.now.tm_hour = 14;
    in.now.tm_min = 5;
    in.now.tm_sec = 9;
    in.userName = "ann";
    const ComplianceNotesPost p = BuildComplianceNotes(in);
    // Empty values are left out of both the attributes and the label. An action without values
    // ends in ". ".
    EXPECT_EQ(p.note,
              "<NOTE severity=\"3\"><MSG>Checked, ok</MSG><ACTION id=\"0\" temp=\"38\" "
              "accepted=\"10\" >Completed Action - Take Product Temperatures.  temperature = 38 "
              "cases accepted = 10</ACTION><ACTION id=\"1\" >Completed Action - Lower. "
              "</ACTION></NOTE>");
    // The new actions come before the earlier text, listed last-checked first and without the
    // label's trailing period.
    EXPECT_EQ(p.actionsTaken,
              "Completed Action - Lower\r\nCompleted Action - Take Product Temperatures "
              "temperature = 38 cases accepted = 10\r\nold\r\n");
    // The new entry's time comes from in.now: tm_mon is zero-based and tm_year counts from 1900.
    // The user name follows, then the body and the separator, and the earlier journal text is kept
    // after it.
    EXPECT_EQ(p.journal,
              "02/03/2021 14:05:00 PM    ann\r\n\r\nChecked, ok\r\n* Completed Action - Take "
              "Product Temperatures.  temperature = 38 cases accepted = 10\r\n* Completed Action "
              "- Lower. " +
                  kSep + "older entry");
    // Taken from box 1's "priority=1". Unlike AddNote, stampNow stays false.
    EXPECT_EQ(p.priority, 1);
    EXPECT_TRUE(p.updateEvent);
    EXPECT_FALSE(p.stampNow);

    // Free text is cut to kCommentLimit characters. The expected size is the wrapper tags plus
    // that limit, for a 6000-character text.
    in.freeText = std::string(6000, 'x');
    in.checked = {};
    EXPECT_EQ(BuildComplianceNotes(in).note.size(),
              std::string("<NOTE severity=\"3\"><MSG>").size() + kCommentLimit +
                  std::string("</MSG></NOTE>").size());
    // With no text and nothing checked, nothing is posted and the journal text is returned
    // unchanged.
    in.freeText = "";
    const ComplianceNotesPost empty = BuildComplianceNotes(in);
    EXPECT_EQ(empty.note, "");
    EXPECT_EQ(empty.journal, "older entry");
}

// Each temperature is compared with its previous value. Index 0 is unchanged and adds nothing,
// index 1 was cleared and is reported as removed, and index 2 is new and reported as added.
// Resolution 3 differs from the previous 2 and adds the rejected action.
TEST(NoteDialogs, SupplierDelivery) {
    SupplierDeliveryInput in;
    in.severity = 1;
    in.previousTemps = {"30", "31", ""};
    in.temps = {"30", "", "33"};
    in.resolution = 3;
    in.previousResolution = 2;
    const SupplierDeliveryPost p = BuildSupplierDelivery(in);
    EXPECT_EQ(p.note,
              "<NOTE severity=\"1\"><ACTION id=0 >Manual temperature reading removed. "
              "temp2</ACTION><ACTION id=0 temp3=\"33\" >Completed Action - Manual temperature "
              "reading added. temp3=33 </ACTION><ACTION id=1 resolution=rejected >Completed "
              "Action - Resolution selected.. Shipment was rejected.</ACTION></NOTE>");
    // Only the changed readings are listed, named temp1 to temp3 from the zero-based index plus
    // one; a cleared reading gets an empty value.
    EXPECT_EQ(p.properties,
              (std::vector<std::pair<std::string, std::string>>{{"temp2", ""}, {"temp3", "33"}}));
    EXPECT_TRUE(p.updateEvent);
    EXPECT_EQ(p.resolution, 3);

    // With no temperature changed and resolution 0, there is no note, no property and no event
    // update.
    in.temps = in.previousTemps;
    in.resolution = 0;
    const SupplierDeliveryPost none = BuildSupplierDelivery(in);
    EXPECT_EQ(none.note, "");
    EXPECT_TRUE(none.properties.empty());
    EXPECT_FALSE(none.updateEvent);
}

// ---- sticky-note dialog ----

TEST(StickyNoteDialog, SaveChecks) {
    // '&' is refused with the characters message. In the accepted text, ';' is stored as "%3B".
    EXPECT_EQ(CheckStickyNoteSave("a & b", "01/02/2021 10:00:00").message, kStickyNoteCharsMessage);
    const StickyNoteSave ok = CheckStickyNoteSave("a;b", "01/02/2021 13:05:09");
    EXPECT_EQ(ok.message, "");
    EXPECT_EQ(ok.markup, "<SN><MSG>a%3Bb</MSG></SN>");
    EXPECT_EQ(ok.time.tm_hour, 13);

    // Each text with the hour it must parse to; -1 means the parse fails and saving reports the
    // time message. Accepted: 24-hour and 12-hour times (12 AM gives 0), missing seconds, a date
    // alone (hour 0) and surrounding spaces. Refused: other date orders, month 13, an impossible
    // day, hour 24, 13 with PM, an unknown suffix, empty text, a bare hour and the last year
    // shown.
    const std::pair<const char*, int> times[] = {
        {"01/02/2021 13:05:09", 13},
        {"1/2/2021 1:05:09 PM", 13},
        {"1/2/2021 12:05:09 AM", 0},
        {"1/2/2021 13:05", 13},
        {"1/2/2021", 0},
        {" 1/2/2021 9:00:00 ", 9},
        {"2021-01-02 13:05:09", -1},
        {"13/2/2021 1:00:00", -1},
        {"2/30/2021", -1},
        {"1/2/2021 24:00:00", -1},
        {"1/2/2021 13:00:00 PM", -1},
        {"1/2/2021 1:00:00 XM", -1},
        {"", -1},
        {"1/2/2021 1", -1},
        {"1/2/2051", -1},
    };
    for (auto [text, hour] : times) {
        const auto t = ParseStickyNoteTime(text);
        if (hour < 0) {
            EXPECT_FALSE(t) << text;
            EXPECT_EQ(CheckStickyNoteSave("x", text).message, kStickyNoteTimeMessage) << text;
        } else {
            ASSERT_TRUE(t) << text;
            EXPECT_EQ(t->tm_hour, hour) << text;
        }
    }
}

// ---- event journal window ----

TEST(EventJournalWindow, ProceduresPaneTogglesBack) {
    // Toggle returns the change in window height: +90 when the pane opens and -90 when it closes.
    // The pane height and the journal's top follow each toggle. After two full rounds the height
    // is back at 400.
    ProceduresPane pane;
    int height = 400;
    EXPECT_EQ(pane.ButtonText(), std::string("Procedures >>>"));
    for (int i = 0; i < 2; ++i) {
        height += pane.Toggle();
        EXPECT_EQ(height, 490);
        EXPECT_EQ(pane.PaneHeight(), 90);
        EXPECT_EQ(pane.JournalY(), 372);
        EXPECT_EQ(pane.ButtonText(), std::string("<<< Procedures"));
        height += pane.Toggle();
        EXPECT_EQ(pane.PaneHeight(), 0);
        EXPECT_EQ(pane.JournalY(), 280);
    }
    EXPECT_EQ(height, 400);
    // A pane that has been toggled reports true for both, while a new pane reports false.
    EXPECT_TRUE(pane.ExpandOnFirstOpen());
    EXPECT_TRUE(pane.Shown());
    ProceduresPane later;
    EXPECT_FALSE(later.ExpandOnFirstOpen());
    EXPECT_FALSE(later.Shown());
}

// ---- sticky-note list ----

TEST(StickyNoteList, TitleAndGridByTarget) {
    // Two identical notes, so a row check on index 1 shows any note's columns.
    StickyNoteRecord n;
    n.deviceName = "Dev";
    n.objectName = "Obj";
    n.metricName = "Met";
    n.timeText = "1/2/2021 00:00:00";
    n.userEmail = "ann@example.com";
    n.text = "hi";
    const std::vector<StickyNoteRecord> notes{n, n};
    // Each narrower target adds one more name to the title: device, then object, then metric. An
    // empty list gives the base title alone.
    EXPECT_EQ(StickyNoteListTitle("Sticky Notes", StickyNoteTarget::Device, notes),
              "Sticky Notes - Device: Dev");
    EXPECT_EQ(StickyNoteListTitle("Sticky Notes", StickyNoteTarget::Object, notes),
              "Sticky Notes - Object: Dev | Obj");
    EXPECT_EQ(StickyNoteListTitle("Sticky Notes", StickyNoteTarget::Instance, notes),
              "Sticky Notes - Metric: Dev | Obj | Met");
    EXPECT_EQ(StickyNoteListTitle("Sticky Notes", StickyNoteTarget::Device, {}), "Sticky Notes");

    // A header row plus one row per note, hence 3 rows. Names already in the title are dropped: 5
    // columns for a device, 4 for an object, 3 for an instance.
    const auto device = StickyNoteGrid(StickyNoteTarget::Device, notes);
    ASSERT_EQ(device.size(), 3u);
    EXPECT_EQ(device[0], (std::vector<std::string>{"Object", "Metric", "Time", "User", "Message"}));
    EXPECT_EQ(device[1], (std::vector<std::string>{"Obj", "Met", "1/2/2021 00:00:00",
                                                   "ann@example.com", "hi"}));
    EXPECT_EQ(StickyNoteGrid(StickyNoteTarget::Object, notes)[0].size(), 4u);
    EXPECT_EQ(StickyNoteGrid(StickyNoteTarget::Instance, notes)[1],
              (std::vector<std::string>{"1/2/2021 00:00:00", "ann@example.com", "hi"}));
}

// ---- journal output ----

TEST(JournalOutput, Messages) {
    // Error code and print stage are put into the text. Success and a user abort give no message.
    EXPECT_EQ(SaveDialogFailedMessage(12), "Unable to write text file: Error code = 12");
    EXPECT_EQ(PrintFailedMessage(false, "no printer"),
              "Unable to start printer document\nno printer");
    EXPECT_EQ(PrintFailedMessage(true, "x"), "Unable to start printer page\nx");
    EXPECT_EQ(MailResultMessage(MailResult::Success), "");
    EXPECT_EQ(MailResultMessage(MailResult::UserAbort), "");
    EXPECT_EQ(MailResultMessage(MailResult::InsufficientMemory),
              "There was insufficient memory to proceed");
    EXPECT_EQ(MailResultMessage(MailResult::Other),
              "Sending file to mail failed for unknown reasons");
}

// tm_mon is zero-based and tm_year counts from 1900, printed with two digits. Date parts are
// joined with '-' and time parts with '-' inside parentheses.
TEST(JournalOutput, FileNames) {
    std::tm t{};
    t.tm_year = 121;
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    EXPECT_EQ(JournalFileName(t), "[02-03-21]_(14-05-09).txt");
    EXPECT_EQ(MailSafeFileName("a\\b/c:d*e?f\"g<h>i|j[k](l).txt"), "a-b-c-d-e-f-g-h-i-j[k](l).txt");
}

// The directory is named after the process id so parallel runs do not share it.
TEST(JournalOutput, WriteFile) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("torvin_journal_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "j.txt").string();
    std::string error;
    ASSERT_TRUE(WriteJournalFile(path, "a longer first text", error));
    // The second, shorter write replaces the whole file. The two-byte UTF-8 sequence is stored as
    // the single byte E9.
    ASSERT_TRUE(WriteJournalFile(path, "caf\xC3\xA9\n", error));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "caf\xE9\n");
    const std::string bad = (dir / "missing" / "j.txt").string();
    // A path whose directory does not exist fails, and the error names that path.
    EXPECT_FALSE(WriteJournalFile(bad, "x", error));
    EXPECT_EQ(error, "Unable to create file " + bad);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace torvin
