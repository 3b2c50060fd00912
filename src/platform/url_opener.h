// Opening an address in the user's browser: the desktop's default handler, a terminal's
// printout, a test's record.
#pragma once

#include <string>
#include <vector>

namespace torvin {

class IUrlOpener {
  public:
    virtual ~IUrlOpener() = default;
    // False when the address could not be handed to a browser.
    virtual bool OpenUrl(const std::string& address) = 0;
};

// Keeps the addresses instead of opening them (tests).
class CRecordingUrlOpener : public IUrlOpener {
  public:
    bool OpenUrl(const std::string& address) override {
        opened.push_back(address);
        return succeed;
    }
    std::vector<std::string> opened;
    bool succeed = true;
};

}  // namespace torvin
