// The tree window's handler of the connection thread's calls (UI thread): change lists into the
// model, the busy state and countdown when the login ends, showing and hiding the window, and
// the provider's applications for the menus that list them.
#pragma once

#include <functional>
#include <vector>

#include "gui/tree/tree_host_handler.h"

namespace torvin {

class CTorvinDialog;

class CTreeHandler : public ITreeHostHandler {
  public:
    // `tree` must outlive this.
    explicit CTreeHandler(CTorvinDialog& tree) : tree_(tree) {}

    // Without a tray the window is the only way in: the thread's hide leaves it showing.
    void SetKeepShowing(bool keep) { keepShowing_ = keep; }
    // Quitting: the thread's show is ignored.
    void Quit() { quitting_ = true; }
    const std::vector<AppEntry>& Applications() const { return apps_; }
    // Told after each change of the applications (the menus that list them).
    std::function<void(const std::vector<AppEntry>&)> onApplicationsChanged;

    void OnAuthenticated(bool authenticated) override;
    void OnTreeChanges(std::shared_ptr<const TreeChangeList> changes) override;
    void OnCloseTreeWindow() override;
    void OnShowTreeWindow(bool show) override;
    void OnApplicationsChanged(const std::vector<AppEntry>& apps) override;

  private:
    CTorvinDialog& tree_;
    bool keepShowing_ = false;
    bool quitting_ = false;
    std::vector<AppEntry> apps_;
};

}  // namespace torvin
