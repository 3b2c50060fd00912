// The events' handler on the desktop (UI thread). This program has no compliance event,
// sticky-note or journal window: each request is answered in the tree window's status line,
// and no event window is reported as showing (IConnectionControl::SetComplianceWindowShowing).
#pragma once

#include <QString>
#include <functional>

#include "gui/events/events_host_handler.h"

namespace torvin {

class CEventsHandler : public IEventsHostHandler {
  public:
    // `tell` shows a line in the tree window's status line.
    explicit CEventsHandler(std::function<void(const QString&)> tell) : tell_(std::move(tell)) {}

    void OnComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog, NodeKey instance,
                           const TreeItemDetails& details) override;
    void OnStickyNotes(NodeKey node, StickyNoteTarget target,
                       const std::vector<StickyNoteRecord>& notes) override;
    void OnEventJournal(const EventRecord& event, bool ok, const std::string& text) override;

  private:
    std::function<void(const QString&)> tell_;
};

}  // namespace torvin
