// The events' section of the connection thread's host, on the UI thread: a compliance event to
// show or offered by the automatic opening, its journal, the open events of each group load, a
// list of sticky notes, an event's journal as text.
#pragma once

#include <memory>
#include <vector>

#include "connection/host.h"

namespace torvin {

class IEventsHostHandler {
  public:
    virtual ~IEventsHostHandler() = default;
    virtual void OnComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                                   NodeKey instance, const TreeItemDetails& details) = 0;
    virtual void OnComplianceOffer(const EventRecord& event, ComplianceDialogKind dialog,
                                   NodeKey instance, const TreeItemDetails& details) = 0;
    virtual void OnComplianceJournal(std::shared_ptr<const ComplianceJournalState> journal, bool ok,
                                     const std::string& text) = 0;
    virtual void OnOpenEvents(const std::vector<EventRecord>& events) = 0;
    virtual void OnStickyNotes(NodeKey node, StickyNoteTarget target,
                               const std::vector<StickyNoteRecord>& notes) = 0;
    virtual void OnEventJournal(const EventRecord& event, bool ok, const std::string& text) = 0;
};

}  // namespace torvin
