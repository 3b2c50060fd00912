// The markup of compliance notes (NOTE with MSG and ACTION elements), of sticky notes (SN with
// MSG) and of an event's recommended corrective actions, and the plain journal texts built from
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "events/event_record.h"

namespace torvin {

// One corrective action of an event: recommended (from the event) or completed (from a note).
struct CompletedAction {
    std::string label;
    std::string function;  // effects list; empty for actions read from notes
    bool completed = false;
    std::int32_t id = -1;
    std::vector<std::pair<std::string, std::string>> attributes;  // as read, in order
};

// Markup larger than this is not parsed (it shows nothing).
inline constexpr std::size_t kMaxMarkupBytes = std::size_t{1} << 20;

// The MSG text of a compliance note: "'" doubled, ";" as ",", each line break as "<BR>".
std::string EscapeNoteText(std::string_view text);

// The values a compliance-notes row may carry with its action.
struct ActionValues {
    std::string temp;      // "Temperature"
    std::string accepted;  // "# of Cases Accepted"
    std::string rejected;  // "# of Cases Rejected"
};

// Builds one compliance note from the pieces a dialog supplies, in the order they are added.
class ComplianceNoteBuilder {
  public:
    // A non-empty free text opens the note with its MSG.
    ComplianceNoteBuilder(std::int32_t severity, std::string_view freeText);

    // Add-note dialog: the out-of-service box differs from the node's state.
    void AddOutOfServiceChange(bool takenOutOfService);
    // Add-note dialog: a checked action.
    void AddCheckedAction(std::int32_t index, std::string_view label);
    // Compliance-notes dialog: a checked action with its value fields.
    void AddMeasuredAction(std::int32_t index, std::string_view label, const ActionValues& values);
    // Supplier-delivery dialog: resolution 1 accepted, 2 pending, 3 rejected (others add nothing).
    void AddResolution(std::int32_t code);
    // Supplier-delivery dialog: manual temperature 1 to 3 changed to `value` (empty: cleared).
    void AddManualTemperature(std::int32_t number, std::string_view value);

    bool Empty() const { return note_.empty(); }
    // The note text, or empty when nothing was entered (traces what is posted).
    std::string Finish();

  private:
    void Open(const char* attribute);
    std::int32_t severity_;
    std::string note_;
};

// Effects of a checked action: "closeevent" and "priority=N" (N 1 to 4).
struct ActionEffects {
    bool closeEvent = false;
    std::optional<std::int32_t> priority;
    bool Any() const { return closeEvent || priority.has_value(); }
};
ActionEffects ParseActionEffects(std::string_view function);

inline constexpr std::string_view kStickyNoteCharsMessage =
    "Sorry, you cannot use the following characters: < > &.\r\nPlease change them to anything "
    "else before saving this note";
// Plain text to SN markup; nullopt when the text holds "<", ">" or "&".
std::optional<std::string> EncodeStickyNote(std::string_view text);
// SN markup to plain text; empty when it does not parse or holds no SN/MSG text.
std::string DecodeStickyNote(std::string_view markup);

// Quotes unquoted attribute values inside tags (MSG contents are left alone).
std::string QuoteAttributeValues(std::string_view markup);

// Appends a note's MSG text and completed-action lines to `journal` and its ACTION elements to
// `actions`. Returns 0, or -2 when the top-level element is not NOTE (nothing appended). Markup
// that does not parse appends nothing and returns 0.
int ReadComplianceNote(std::string_view markup, std::string& journal,
                       std::vector<CompletedAction>& actions);

// Reads an event's recommended corrective actions: MSG texts into `recommendation`, ACTION
// elements into `actions`. False at the first unexpected element (what was read stays) or when
// the markup does not parse; an empty markup reads as nothing, true.
bool Parse_CorrectiveActions(std::string_view markup, std::string& recommendation,
                             std::vector<CompletedAction>& actions);

// Journal texts.
inline constexpr std::size_t kJournalTimeWidth = 26;
// "\r\n", 83 "-", "\r\n\r\n".
const std::string& JournalSeparator();
// One journal entry: time padded to 26, author, "\r\n", the note's journal text, separator.
std::string JournalEntry(std::string_view timeText, std::string_view author,
                         std::string_view noteJournal);

// "Level 1 (Green)" .. "Level 4 (Black)", else "Unknown".
std::string SeverityText(std::int32_t priority);
// "%s | %s | %s".
std::string InstanceLabel(std::string_view label1, std::string_view instanceName,
                          std::string_view label2);
// The end time as shown: "Not yet ended." when empty.
std::string EndTimeShown(std::string_view endTimeText);

// What the event journal window shows, as shown.
struct EventJournalFields {
    std::int32_t eventId = 0;
    std::string instanceLabel;
    std::string severity;
    std::string startTime;
    std::string endTime;
    std::string recommendation;
    std::string actionsTaken;
    std::string journal;
};
std::string EventJournalText(const EventJournalFields& f);

// What the supplier-delivery window shows besides.
struct SupplierJournalFields {
    EventJournalFields event;
    std::vector<ShipmentRecord> shipments;
    std::int32_t resolution = 0;  // 1 accepted, 2 pending, 3 rejected
    std::string temp[3];
};
std::string SupplierJournalText(const SupplierJournalFields& f);
// "Accepted", "Pending", "Rejected", else empty.
std::string ResolutionText(std::int32_t resolution);

}  // namespace torvin
