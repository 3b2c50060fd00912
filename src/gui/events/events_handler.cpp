#include "gui/events/events_handler.h"

namespace torvin {

void CEventsHandler::OnComplianceEvent(const EventRecord& event, ComplianceDialogKind, NodeKey,
                                       const TreeItemDetails& details) {
    const QString where = details.name.empty()
                              ? QString()
                              : QStringLiteral(" on %1").arg(QString::fromStdString(details.name));
    tell_(QStringLiteral("Event %1%2 is open, but this program has no event window yet.")
              .arg(event.eventId)
              .arg(where));
}

void CEventsHandler::OnStickyNotes(NodeKey, StickyNoteTarget,
                                   const std::vector<StickyNoteRecord>& notes) {
    tell_(QStringLiteral("%1 sticky note(s) found, but this program has no sticky-note window "
                         "yet.")
              .arg(notes.size()));
}

void CEventsHandler::OnEventJournal(const EventRecord& event, bool ok, const std::string&) {
    tell_(ok ? QStringLiteral("The journal of event %1 was read, but this program has no "
                              "journal window yet.")
                   .arg(event.eventId)
             : QStringLiteral("The journal of event %1 could not be read.").arg(event.eventId));
}

}  // namespace torvin
