/*
 * Passes the connection thread's calls to the tree dialog: change lists go to the window, a failed
 * login clears the busy state and countdown, and the application list is kept and passed on.
 */
#include "gui/tree/tree_handler.h"

#include "gui/tree/torvin_dialog.h"

namespace torvin {

void CTreeHandler::OnAuthenticated(bool authenticated) {
    if (!authenticated) {
        tree_.SetBusy(false);
        tree_.SetCountdownText({});
    }
}

void CTreeHandler::OnTreeChanges(std::shared_ptr<const TreeChangeList> changes) {
    if (changes) tree_.Apply(*changes);
}

void CTreeHandler::OnCloseTreeWindow() {
    tree_.close();
}

void CTreeHandler::OnShowTreeWindow(bool show) {
    if (quitting_) return;
    // With keepShowing_ set, the thread's hide becomes another open.
    if (show || keepShowing_)
        tree_.OpenWindow();
    else
        tree_.hide();
}

void CTreeHandler::OnApplicationsChanged(const std::vector<AppEntry>& apps) {
    apps_ = apps;
    if (onApplicationsChanged) onApplicationsChanged(apps_);
}

}  // namespace torvin
