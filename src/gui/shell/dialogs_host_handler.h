// The messages and questions of the connection thread, on the UI thread: message boxes, the
// login and change-password dialogs, and the problems it reports. Each request is answered or
// cancelled later from its dialog; the host cancels the ones still open when the program quits.
#pragma once

#include <memory>

#include "connection/host.h"

namespace torvin {

class IDialogsHostHandler {
  public:
    virtual ~IDialogsHostHandler() = default;
    virtual void OnNotification(const HostMessage& message) = 0;
    virtual void OnMessageRequest(std::shared_ptr<CMessageRequest> request) = 0;
    virtual void OnLoginRequest(std::shared_ptr<CLoginRequest> request) = 0;
    virtual void OnChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) = 0;
    virtual void OnProblem(const ConnectionProblem& problem) = 0;
};

}  // namespace torvin
