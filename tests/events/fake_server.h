// A scripted server for the event-side code: answers by command prefix and records every call.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "events/server_call.h"

namespace torvin::testing {

class FakeServer : public IServerCall {
  public:
    // The reply to commands that start with `prefix` (the longest prefix wins); `ok` false makes
    // the call fail.
    void Answer(const std::string& prefix, std::string reply, bool ok = true) {
        answers_[prefix] = {ok, std::move(reply)};
    }
    bool Call(const std::string& command, std::string& reply) override {
        calls.push_back(command);
        const std::pair<bool, std::string>* best = nullptr;
        std::size_t bestLen = 0;
        for (const auto& [prefix, answer] : answers_)
            if (command.rfind(prefix, 0) == 0 && prefix.size() >= bestLen) {
                best = &answer;
                bestLen = prefix.size();
            }
        if (best == nullptr) {
            reply = "-ERR unknown command\r\n";
            return false;
        }
        reply = best->second;
        return best->first;
    }
    std::vector<std::string> calls;

  private:
    std::map<std::string, std::pair<bool, std::string>> answers_;
};

// A "gusr" reply with the address third.
inline std::string UserReply(const std::string& id, const std::string& email) {
    return "+OK 1 Records\r\n" + id + ";" + email + ";" + email + ";Name\r\n.\r\n";
}

}  // namespace torvin::testing
