/*
 * Formats tree-load progress and implements the close-once host requests. The first Answer or
 * Cancel stores its result and closes the request through Finish, which wakes every Wait. Answer
 * methods check IsOpenLocked first, so a later answer is dropped.
 */
#include "connection/host.h"

#include "events/compliance_journal.h"

namespace torvin {

namespace {

// 1400 -> "1,400".
std::string Grouped(std::size_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit with a multiple of three digits after it. For "1400"
        // (size 4), i=1 leaves 3, so the output is "1,400".
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string TreeLoadProgressText(const TreeLoadProgress& p) {
    // asked 0 marks the end of a burst, so there is no text.
    if (p.asked == 0) return {};
    const bool one = p.asked == 1;
    const char* noun;
    switch (p.level) {
        case NodeKind::Group:
            noun = one ? "group" : "groups";
            break;
        case NodeKind::Device:
            noun = one ? "device" : "devices";
            break;
        case NodeKind::Object:
            noun = one ? "object" : "objects";
            break;
        // Any other level, such as None, shows "Loading groups" without counts.
        default:
            return "Loading groups";
    }
    return "Loading " + Grouped(p.loaded) + " of " + Grouped(p.asked) + " " + noun;
}

void CHostRequest::Cancel() {
    auto lock = Lock();
    Finish(lock, false);
}

bool CHostRequest::IsOpen() const {
    std::lock_guard lock(mu_);
    return open_;
}

bool CHostRequest::WasAnswered() const {
    std::lock_guard lock(mu_);
    return answered_;
}

bool CHostRequest::Wait() const {
    std::unique_lock lock(mu_);
    // Returns false after Cancel, since answered_ stays false.
    cv_.wait(lock, [this] { return !open_; });
    return answered_;
}

bool CHostRequest::Finish(std::unique_lock<std::mutex>& lock, bool answered) {
    if (!open_) return false;
    open_ = false;
    answered_ = answered;
    // Unlocking before notifying means waiters do not wake straight into a held mutex. The
    // caller's lock is no longer held on return.
    lock.unlock();
    cv_.notify_all();
    return true;
}

void CLoginRequest::Answer(LoginPrompt answer) {
    auto lock = Lock();
    // An answer after Cancel or a second answer is ignored, and the first result stays.
    if (!IsOpenLocked()) return;
    answer_ = std::move(answer);
    Finish(lock, true);
}

LoginPrompt CLoginRequest::Answered() const {
    auto lock = Lock();
    return answer_;
}

void CChangePasswordRequest::Answer(std::string newPassword) {
    auto lock = Lock();
    if (!IsOpenLocked()) return;
    answer_ = std::move(newPassword);
    Finish(lock, true);
}

std::string CChangePasswordRequest::Answered() const {
    auto lock = Lock();
    return answer_;
}

void CMessageRequest::Answer(MessageAnswer answer) {
    auto lock = Lock();
    if (!IsOpenLocked()) return;
    answer_ = answer;
    Finish(lock, true);
}

MessageAnswer CMessageRequest::Answered() const {
    auto lock = Lock();
    if (WasAnsweredLocked()) return answer_;
    // An unanswered message gives No for YesNo and Cancel for every other button set, Ok included.
    return message_.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Cancel;
}

void CCommandRequest::Answer(std::string command) {
    auto lock = Lock();
    if (!IsOpenLocked()) return;
    answer_ = std::move(command);
    Finish(lock, true);
}

std::string CCommandRequest::Answered() const {
    auto lock = Lock();
    return answer_;
}

}  // namespace torvin
