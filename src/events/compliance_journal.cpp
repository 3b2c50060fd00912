/*
 * Turns server replies about one event into a compliance journal and builds the posts its dialogs
 * send back. LoadEventJournal picks the window for the event type, then fetches and hands over the
 * note and shipment replies before opening it. CComplianceJournal fills its note text and
 * completed actions from ParseNoteData, derives display fields in Open, and snapshots everything
 * through State for JournalText. The remaining functions are pure builders and checks: note posts
 * from checked action boxes, sticky-note time parsing and listing, and the texts and file names
 * used when the journal is saved, printed or mailed.
 */
#include "events/compliance_journal.h"

#include <atomic>
#include <cstdio>
#include <fstream>

#include "common/calendar_fields.h"
#include "common/codepage.h"
#include "common/trace.h"
#include "common/wire_fields.h"
#include "events/event_requests.h"
#include "events/server_call.h"
#include "events/user_email_cache.h"

namespace torvin {

// Types 220–239 and 300–399 use the supplier-delivery window, so 225 or 350 is a supplier event
// while 240 or 400 uses the event journal.
ComplianceWindow ComplianceWindowFor(std::int32_t eventType) {
    const bool supplier =
        (eventType >= 220 && eventType <= 239) || (eventType >= 300 && eventType <= 399);
    return supplier ? ComplianceWindow::SupplierDelivery : ComplianceWindow::EventJournal;
}

bool LoadEventJournal(IServerCall& server, IComplianceWindows& frame, const EventRecord& event,
                      CInstanceNode* instance) {
    // The steps run in a fixed order: select the window, set the event, load notes, load
    // shipments, open, show. A failure at any step returns false before Show, though the window
    // may already hold the event and earlier data.
    ComplianceEventView* view = frame.SelectComplianceWindow(ComplianceWindowFor(event.eventType));
    if (view == nullptr) return false;
    view->SetEvent(event);
    std::string command = GnotRequest(event.instanceId, event.eventId);
    std::string reply;
    if (!server.Call(command, reply)) {
        TraceF("ERROR: MakeTMSCall failed with command: %s", command.c_str());
        return false;
    }
    if (!view->SetNoteData(reply)) {
        TraceF("ERROR: aMF->m_CurrentComplianceEventDialog->SetNoteData failed with data: %s",
               reply.c_str());
        return false;
    }
    command = GetShipmentForEventRequest(event.eventId);
    // The reply is cleared because Call may append to it, and the shipment parse must not see the
    // note reply.
    reply.clear();
    if (!server.Call(command, reply)) {
        TraceF("ERROR: MakeTMSCall failed with command: %s", command.c_str());
        return false;
    }
    if (!view->SetShipmentData(reply)) {
        Trace("WARNING: aMF->m_CurrentComplianceEventDialog->SetShipmentData returned false");
        return false;
    }
    view->Open(instance, true);
    view->Show();
    return true;
}

// ---- journal state ----

CComplianceJournal::CComplianceJournal(IServerCall& server, ComplianceWindow kind,
                                       UserEmailCache& emails)
    : server_(server), emails_(emails), kind_(kind) {}

// Clears and rebuilds `notes_` and `completed_` from every record line. A line whose id differs
// from the event stops the parse with false, leaving the text built so far.
bool CComplianceJournal::ParseNoteData(std::string_view reply) {
    TraceF("ParseNoteData(CString sBuf = %.*s", static_cast<int>(reply.size()), reply.data());
    notes_.clear();
    completed_.clear();
    int lineNo = 0;
    for (std::string_view line : SplitReplyLines(reply)) {
        ++lineNo;
        if (line.find(';') == std::string_view::npos) continue;
        TraceF("Line %d = %.*s", lineNo, static_cast<int>(line.size()), line.data());
        const auto f = SplitReplyFields(line);
        // Fields a short line lacks read as empty, so the same steps run on every record line.
        auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string_view(""); };
        std::string time(at(1));
        // The time is padded with spaces to kJournalTimeWidth so that emails line up after it; a
        // longer time is kept whole.
        if (time.size() < kJournalTimeWidth) time.append(kJournalTimeWidth - time.size(), ' ');
        notes_ += time;
        std::string email;
        GetUserEmail(server_, at(2), email, emails_);
        notes_ += email + "\r\n";
        // A field that is not a number never matches.
        const std::string_view id = at(3);
        std::int32_t value = -1;
        // The ten-digit limit keeps stoll within range. An empty or non-numeric id is a mismatch
        // and never reaches stoll.
        const bool matches = !id.empty() && id.size() <= 10 && IsNumericField(id) &&
                             std::stoll(std::string(id)) == event_.eventId;
        if (!matches) {
            // Only up to nine digits go through stoi, so the value traced stays within int;
            // otherwise -1 is shown.
            if (!id.empty() && id.size() <= 9 && IsNumericField(id))
                value = std::stoi(std::string(id));
            TraceF("ERROR:  in ParseNoteData: id %d does not match %d, [%d, %d, %.*s, %.*s]", value,
                   event_.eventId, lineNo, static_cast<int>(f.size()),
                   static_cast<int>(at(1).size()), at(1).data(), static_cast<int>(at(2).size()),
                   at(2).data());
            return false;
        }
        std::string journal;
        std::vector<CompletedAction> actions;
        // A note is added to the text, and its actions to `completed_`, only when
        // ReadComplianceNote returns 0. A note it rejects is skipped without failing the parse.
        if (ReadComplianceNote(at(4), journal, actions) == 0) {
            notes_ += journal + JournalSeparator();
            for (auto& a : actions) completed_.push_back(std::move(a));
        }
    }
    TraceF("ParseNoteData: %s", notes_.c_str());
    return true;
}

bool CComplianceJournal::SetShipmentData(std::string_view reply) {
    return CEventUtils::ParseShipmentRecord(reply, shipments_) >= 0;
}

// Reads `event_` and `completed_`, so ParseNoteData must run first for the actions to show.
void CComplianceJournal::Open(std::string_view instanceName) {
    instanceLabel_ = InstanceLabel(event_.label1, instanceName, event_.label2);
    severity_ = SeverityText(event_.priority);
    startTime_ = event_.startTimeText;
    endTime_ = EndTimeShown(event_.endTimeText);
    recommendation_.clear();
    recommended_.clear();
    Parse_CorrectiveActions(event_.correctiveActions, recommendation_, recommended_);
    std::string taken;
    for (const CompletedAction& a : completed_) {
        // Completed actions whose label is a single space are left out of the actions-taken text.
        if (a.label == " ") continue;
        taken += a.label + "\r\n";
    }
    actionsTaken_ = taken;
}

std::string CComplianceJournal::Title() const {
    return "Compliance Journal for Event ID=" + std::to_string(event_.eventId);
}

// Only "actionsTaken", "notes" and "endTime" are known; any other name reads as empty in GetField
// and is ignored by SetField.
std::string CComplianceJournal::GetField(std::string_view name) const {
    if (name == "actionsTaken") return actionsTaken_;
    if (name == "notes") return notes_;
    if (name == "endTime") return endTime_;
    return {};
}

void CComplianceJournal::SetField(std::string_view name, std::string_view text) {
    if (name == "actionsTaken")
        actionsTaken_ = text;
    else if (name == "notes")
        notes_ = text;
    else if (name == "endTime")
        endTime_ = text;
}

std::string CComplianceJournal::JournalText() const {
    return torvin::JournalText(State());
}

ComplianceJournalState CComplianceJournal::State() const {
    ComplianceJournalState s;
    s.kind = kind_;
    s.event = event_;
    s.instanceLabel = instanceLabel_;
    s.severity = severity_;
    s.startTime = startTime_;
    s.endTime = endTime_;
    s.recommendation = recommendation_;
    s.recommended = recommended_;
    s.completed = completed_;
    s.shipments = shipments_;
    s.actionsTaken = actionsTaken_;
    s.notes = notes_;
    s.resolution = resolution;
    s.temps = temps;
    return s;
}

// The event-journal window uses only the common fields. Any other kind also adds shipments,
// resolution and the three temperatures.
std::string JournalText(const ComplianceJournalState& state) {
    EventJournalFields f;
    f.eventId = state.event.eventId;
    f.instanceLabel = state.instanceLabel;
    f.severity = state.severity;
    f.startTime = state.startTime;
    f.endTime = state.endTime;
    f.recommendation = state.recommendation;
    f.actionsTaken = state.actionsTaken;
    f.journal = state.notes;
    if (state.kind == ComplianceWindow::EventJournal) return EventJournalText(f);
    SupplierJournalFields s;
    s.event = std::move(f);
    s.shipments = state.shipments;
    s.resolution = state.resolution;
    for (std::size_t i = 0; i < 3; ++i) s.temp[i] = state.temps[i];
    return SupplierJournalText(s);
}

// ---- note dialogs ----

std::vector<ActionBox> ActionBoxesFor(const std::vector<CompletedAction>& recommended,
                                      const std::vector<CompletedAction>& completed) {
    std::vector<ActionBox> boxes;
    // Makes one box per recommended action, at most kActionBoxes. A box with an empty label is
    // hidden.
    for (std::size_t i = 0; i < recommended.size() && i < kActionBoxes; ++i) {
        ActionBox b;
        b.label = recommended[i].label;
        b.function = recommended[i].function;
        b.visible = !b.label.empty();
        for (const CompletedAction& c : completed) {
            // Completed actions match a box by id equal to the box index. If several match, later
            // attribute values overwrite earlier ones.
            if (c.id != static_cast<std::int32_t>(i)) continue;
            b.completed = true;
            for (const auto& [name, value] : c.attributes) {
                if (name == "temp") b.values.temp = value;
                if (name == "accepted") b.values.accepted = value;
                if (name == "rejected") b.values.rejected = value;
            }
        }
        boxes.push_back(std::move(b));
    }
    return boxes;
}

namespace {

bool Checked(const std::vector<bool>& checked, std::size_t i) {
    // A `checked` list shorter than the boxes counts the missing ones as unchecked.
    return i < checked.size() && checked[i];
}

// A box the user can check and did.
bool Takes(const std::vector<ActionBox>& boxes, const std::vector<bool>& checked, std::size_t i) {
    // Hidden boxes and boxes already completed are never taken, whether or not they are checked.
    return boxes[i].visible && !boxes[i].completed && Checked(checked, i);
}

void ApplyEffects(NotePost& post, const ActionBox& box) {
    const ActionEffects e = ParseActionEffects(box.function);
    // A non-zero priority replaces any set by an earlier box, so with several taken boxes the last
    // one's priority wins.
    if (e.closeEvent) post.stampNow = true;
    if (e.priority) post.priority = e.priority;
    if (e.Any()) post.updateEvent = true;
}

std::string ValueTexts(const ActionValues& v) {
    std::string s;
    if (!v.temp.empty()) s += " temperature = " + v.temp;
    if (!v.accepted.empty()) s += " cases accepted = " + v.accepted;
    if (!v.rejected.empty()) s += " cases rejected = " + v.rejected;
    return s;
}

}  // namespace

NotePost BuildAddNote(const AddNoteInput& in) {
    NotePost post;
    ComplianceNoteBuilder note(in.severity, in.freeText);
    // The out-of-service change is recorded only when the box differs from the node's current
    // state.
    if (in.outOfServiceBox != in.nodeOutOfService) {
        note.AddOutOfServiceChange(in.outOfServiceBox);
        post.setOutOfService = in.outOfServiceBox;
    }
    for (std::size_t i = 0; i < in.boxes.size() && i < kActionBoxes; ++i) {
        if (!Takes(in.boxes, in.checked, i)) continue;
        note.AddCheckedAction(static_cast<std::int32_t>(i), in.boxes[i].label);
        ApplyEffects(post, in.boxes[i]);
    }
    post.note = note.Finish();
    return post;
}

ComplianceNotesPost BuildComplianceNotes(const ComplianceNotesInput& in) {
    ComplianceNotesPost post;
    std::string_view text = in.freeText;
    // Characters, not bytes: a UTF-8 continuation byte does not start one.
    std::size_t chars = 0, cut = text.size();
    // Counts characters by skipping UTF-8 continuation bytes. With a limit of L the cut falls at
    // the start of character L+1, so no multibyte character is split.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars++ == kCommentLimit) {
            cut = i;
            break;
        }
    }
    ComplianceNoteBuilder note(in.severity, text.substr(0, cut));
    post.actionsTaken = in.actionsTaken;
    for (std::size_t i = 0; i < in.boxes.size() && i < kActionBoxes; ++i) {
        if (!Takes(in.boxes, in.checked, i)) continue;
        const ActionValues v = i < in.values.size() ? in.values[i] : ActionValues{};
        note.AddMeasuredAction(static_cast<std::int32_t>(i), in.boxes[i].label, v);
        ApplyEffects(post, in.boxes[i]);
        // Each taken box is put before the text so far. With boxes 0 and 2 taken, box 2's line
        // comes first, then box 0's, then the earlier text.
        post.actionsTaken =
            "Completed Action - " + in.boxes[i].label + ValueTexts(v) + "\r\n" + post.actionsTaken;
    }
    post.note = note.Finish();
    post.journal = in.journal;
    // An empty note adds no journal entry. Otherwise the entry, stamped with seconds written as
    // 00, goes before the existing journal.
    if (!post.note.empty()) {
        std::string noteJournal;
        std::vector<CompletedAction> ignored;
        ReadComplianceNote(post.note, noteJournal, ignored);
        post.journal =
            JournalEntry(FormatTime("%m/%d/%Y %H:%M:00 %p", in.now), in.userName, noteJournal) +
            in.journal;
    }
    return post;
}

SupplierDeliveryPost BuildSupplierDelivery(const SupplierDeliveryInput& in) {
    SupplierDeliveryPost post;
    ComplianceNoteBuilder note(in.severity, in.freeText);
    for (std::size_t i = 0; i < 3; ++i) {
        // Only changed temperatures are written. They are numbered 1 to 3 in the note and in the
        // property names "temp1" to "temp3".
        if (in.temps[i] == in.previousTemps[i]) continue;
        note.AddManualTemperature(static_cast<std::int32_t>(i + 1), in.temps[i]);
        post.properties.emplace_back("temp" + std::to_string(i + 1), in.temps[i]);
    }
    // A resolution of 1 to 3 is always noted, but the event is updated only when it changed. Any
    // other value, such as 0, adds nothing.
    if (in.resolution >= 1 && in.resolution <= 3) {
        note.AddResolution(in.resolution);
        if (in.resolution != in.previousResolution) {
            post.updateEvent = true;
            post.resolution = in.resolution;
        }
    }
    post.note = note.Finish();
    return post;
}

// ---- sticky-note dialog ----

std::optional<std::tm> ParseStickyNoteTime(std::string_view text) {
    // Reads month/day/year, optionally followed by hour:minute and then :second, with at most four
    // digits per number. `n` counts the numbers read.
    int v[6] = {0, 0, 0, 0, 0, 0};
    std::size_t pos = 0, n = 0;
    auto skipBlanks = [&] {
        while (pos < text.size() && text[pos] == ' ') ++pos;
    };
    auto number = [&](int& out) {
        const std::size_t start = pos;
        long value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 4)
            value = value * 10 + (text[pos++] - '0');
        out = static_cast<int>(value);
        return pos > start;
    };
    const char seps[] = {'/', '/', ' ', ':', ':'};
    skipBlanks();
    for (; n < 6; ++n) {
        if (n > 0) {
            if (seps[n - 1] == ' ') {
                const std::size_t before = pos;
                skipBlanks();
                // The date and the time must be separated by at least one blank, or the date alone
                // is kept.
                if (pos == before) break;
            } else if (pos < text.size() && text[pos] == seps[n - 1]) {
                ++pos;
            } else {
                break;
            }
        }
        if (!number(v[n])) return std::nullopt;
    }
    // Only a date, date with hour:minute, or a full date-time is accepted; for example "3/4" stops
    // at n = 2 and fails.
    if (n != 3 && n != 5 && n != 6) return std::nullopt;
    skipBlanks();
    std::string_view suffix = text.substr(pos);
    while (!suffix.empty() && suffix.back() == ' ') suffix.remove_suffix(1);
    if (!suffix.empty()) {
        const bool pm = suffix == "PM" || suffix == "pm";
        const bool am = suffix == "AM" || suffix == "am";
        // An AM/PM suffix needs a time with an hour from 1 to 12. For example "1:05 PM" becomes
        // hour 13 and "12:30 AM" becomes hour 0; any other suffix fails.
        if (n == 3 || (!pm && !am) || v[3] < 1 || v[3] > 12) return std::nullopt;
        if (pm && v[3] != 12) v[3] += 12;
        if (am && v[3] == 12) v[3] = 0;
    }
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February allows 29 in every year here. The year must lie in 1900–2050.
    if (v[2] < 1900 || v[2] > 2050 || v[0] < 1 || v[0] > 12 || v[1] < 1 || v[1] > kDays[v[0] - 1] ||
        v[3] > 23 || v[4] > 59 || v[5] > 59)
        return std::nullopt;
    std::tm t = CalendarFields(v[2], v[0], v[1], v[3], v[4], v[5]);
    // -1 leaves daylight-saving time for the conversion to determine.
    t.tm_isdst = -1;
    return t;
}

StickyNoteSave CheckStickyNoteSave(std::string_view text, std::string_view timeText) {
    StickyNoteSave r;
    auto markup = EncodeStickyNote(text);
    // The character check comes before the time check, so text that cannot be encoded is reported
    // even if the time is also bad. On either failure only the message is set.
    if (!markup) {
        r.message = kStickyNoteCharsMessage;
        return r;
    }
    auto time = ParseStickyNoteTime(timeText);
    if (!time) {
        r.message = kStickyNoteTimeMessage;
        return r;
    }
    r.markup = std::move(*markup);
    r.time = *time;
    return r;
}

// ---- event journal window ----

bool ProceduresPane::ExpandOnFirstOpen() {
    // The flag is static and shared by all panes, so only the first call in the process expands a
    // pane; every later call returns false.
    static std::atomic<bool> opened{false};
    if (opened.exchange(true)) return false;
    if (!shown_) Toggle();
    return true;
}

// ---- sticky-note list ----

std::string StickyNoteListTitle(std::string_view base, StickyNoteTarget target,
                                const std::vector<StickyNoteRecord>& notes) {
    std::string title(base);
    // The names come from the first note only. With no notes the title stays as it is.
    if (notes.empty()) return title;
    const StickyNoteRecord& n = notes.front();
    switch (target) {
        case StickyNoteTarget::Device:
            return title + " - Device: " + n.deviceName;
        case StickyNoteTarget::Object:
            return title + " - Object: " + n.deviceName + " | " + n.objectName;
        case StickyNoteTarget::Instance:
            break;
    }
    return title + " - Metric: " + n.deviceName + " | " + n.objectName + " | " + n.metricName;
}

std::vector<std::vector<std::string>> StickyNoteGrid(StickyNoteTarget target,
                                                     const std::vector<StickyNoteRecord>& notes) {
    std::vector<std::vector<std::string>> grid;
    // A device grid shows both object and metric columns, an object grid only the metric column,
    // and an instance grid neither. The header row always comes first.
    const bool object = target == StickyNoteTarget::Device;
    const bool metric = target != StickyNoteTarget::Instance;
    std::vector<std::string> header;
    if (object) header.push_back("Object");
    if (metric) header.push_back("Metric");
    for (const char* h : {"Time", "User", "Message"}) header.push_back(h);
    grid.push_back(std::move(header));
    for (const StickyNoteRecord& n : notes) {
        std::vector<std::string> row;
        if (object) row.push_back(n.objectName);
        if (metric) row.push_back(n.metricName);
        row.push_back(n.timeText);
        row.push_back(n.userEmail);
        row.push_back(n.text);
        grid.push_back(std::move(row));
    }
    return grid;
}

// ---- journal output ----

std::string SaveDialogFailedMessage(int code) {
    return "Unable to write text file: Error code = " + std::to_string(code);
}

std::string PrintFailedMessage(bool page, std::string_view systemText) {
    return std::string(page ? "Unable to start printer page\n"
                            : "Unable to start printer document\n") +
           std::string(systemText);
}

std::string MailResultMessage(MailResult result) {
    switch (result) {
        case MailResult::Success:
        // Success and a user abort produce no message to show.
        case MailResult::UserAbort:
            return {};
        case MailResult::AttachmentNotFound:
            return "One or more files in the file path could not be located.\nNo message was "
                   "sent. ";
        case MailResult::AttachmentWriteFailure:
            return "An attachment could not be written to a temporary file.\nCheck directory "
                   "permissions";
        case MailResult::Failure:
            return "One or more unspecified errors occurred while sending the message.\nIt is not "
                   "known if the message was sent";
        case MailResult::InsufficientMemory:
            return "There was insufficient memory to proceed";
        case MailResult::LoginFailure:
            return "There was no default logon, and the user failed\nto log on successfully when "
                   "the logon dialog box was displayed.\nNo message was sent";
        case MailResult::Other:
            break;
    }
    return "Sending file to mail failed for unknown reasons";
}

std::string JournalFileName(const std::tm& now) {
    // The time formats as "[mm-dd-yy]_(HH-MM-SS)" before ".txt".
    return FormatTime("[%m-%d-%y]_(%H-%M-%S)", now) + ".txt";
}

std::string MailSafeFileName(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '-';
    return s;
}

bool WriteJournalFile(const std::string& path, std::string_view text, std::string& error) {
    // The file is opened in binary mode and truncated, so the bytes ToWire produces are written
    // unchanged, replacing any earlier content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        const std::string bytes = ToWire(text);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // The stream is checked after close so that a failed write counts as failure. Open and
        // write failures give the same message.
        if (out) return true;
    }
    error = "Unable to create file " + path;
    return false;
}

}  // namespace torvin
