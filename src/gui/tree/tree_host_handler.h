// The tree window's section of the connection thread's host, on the UI thread: the change
// lists, the logged-in state, showing and closing the window, and the provider's applications.
#pragma once

#include <memory>
#include <vector>

#include "connection/host.h"

namespace torvin {

class ITreeHostHandler {
  public:
    virtual ~ITreeHostHandler() = default;
    virtual void OnAuthenticated(bool authenticated) = 0;
    virtual void OnTreeChanges(std::shared_ptr<const TreeChangeList> changes) = 0;
    virtual void OnCloseTreeWindow() = 0;
    virtual void OnShowTreeWindow(bool show) = 0;
    virtual void OnApplicationsChanged(const std::vector<AppEntry>& apps) = 0;
};

}  // namespace torvin
