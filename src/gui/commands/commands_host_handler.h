// The user commands' section of the connection thread's host, on the UI thread: the command
// dialog's request, the end of every user command, and a device's site map.
#pragma once

#include <memory>
#include <string>

#include "connection/host.h"

namespace torvin {

class ICommandsHostHandler {
  public:
    virtual ~ICommandsHostHandler() = default;
    // Answer or cancel `request` from the command dialog.
    virtual void OnCommandRequest(std::shared_ptr<CCommandRequest> request) = 0;
    virtual void OnCommandFinished(const CommandOutcome& outcome) = 0;
    virtual void OnSiteMap(const std::string& deviceId, const SiteMapPairs& pairs) = 0;
};

}  // namespace torvin
