// The one operation the event-side code needs from the server connection, so the parsers and
// the journal loading can run against a scripted peer in tests.
#pragma once

#include <string>

namespace torvin {

class IServerCall {
  public:
    virtual ~IServerCall() = default;
    // Sends one command line (ending "\r\n"); true when the reply is positive. `reply` gets
    // what was read.
    virtual bool Call(const std::string& command, std::string& reply) = 0;
};

}  // namespace torvin
