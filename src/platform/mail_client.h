// Writing a mail with the user's mail client: the desktop's mailto handler, a test's record.
#pragma once

#include <string>
#include <vector>

namespace torvin {

class IMailClient {
  public:
    virtual ~IMailClient() = default;
    // A new message to `mailto` (a "mailto:" address), subject empty. False when no mail
    // client took it.
    virtual bool NewMessage(const std::string& mailto) = 0;
};

// Keeps the addresses instead of opening a mail client (tests).
class CRecordingMailClient : public IMailClient {
  public:
    bool NewMessage(const std::string& mailto) override {
        messages.push_back(mailto);
        return succeed;
    }
    std::vector<std::string> messages;
    bool succeed = true;
};

}  // namespace torvin
