// Writing a mail with the user's mail client: a new message to an address, or a file handed
// over as the attachment of a new message. The desktop's own client, a test's record.
#pragma once

#include <string>
#include <vector>

namespace torvin {

class IMailClient {
  public:
    enum class Result {
        Sent,      // handed to the mail client (the user sends it from there)
        NoClient,  // no mail client is configured
        Failed,    // the client could not be started
    };
    virtual ~IMailClient() = default;
    // A new message with `subject` and the file `attachment`. The client reads the file later:
    // the caller keeps it for a while.
    virtual Result Compose(const std::string& subject, const std::string& attachment) = 0;
    // A new message to `mailto` (a "mailto:" address), subject empty. False when no mail
    // client took it.
    virtual bool NewMessage(const std::string& mailto) = 0;
};

// Keeps the requests instead of starting a client (tests).
class CRecordingMailClient : public IMailClient {
  public:
    struct Mail {
        std::string subject;
        std::string attachment;
    };
    Result Compose(const std::string& subject, const std::string& attachment) override {
        if (result == Result::Sent) mails.push_back({subject, attachment});
        return result;
    }
    bool NewMessage(const std::string& mailto) override {
        messages.push_back(mailto);
        return succeed;
    }
    std::vector<Mail> mails;
    Result result = Result::Sent;
    std::vector<std::string> messages;
    bool succeed = true;
};

}  // namespace torvin
