// The events' section of the connection thread's host, on the UI thread: a compliance event to
// show, a list of sticky notes, an event's journal.
#pragma once

#include <vector>

#include "connection/host.h"

namespace torvin {

class IEventsHostHandler {
  public:
    virtual ~IEventsHostHandler() = default;
    virtual void OnComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                                   NodeKey instance, const TreeItemDetails& details) = 0;
    virtual void OnStickyNotes(NodeKey node, StickyNoteTarget target,
                               const std::vector<StickyNoteRecord>& notes) = 0;
    virtual void OnEventJournal(const EventRecord& event, bool ok, const std::string& text) = 0;
};

}  // namespace torvin
