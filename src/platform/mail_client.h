// Handing a file to the user's mail client as an attachment of a new message: the desktop's
// own client, a test's record.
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
    std::vector<Mail> mails;
    Result result = Result::Sent;
};

}  // namespace torvin
