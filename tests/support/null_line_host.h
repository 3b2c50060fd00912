#pragma once
// A line host that ignores everything, for driving the call primitive alone.
#include <cstddef>

#include "connection/tms_link.h"

namespace torvin {

class NullLineHost : public ILineHost {
  public:
    void ShowOversizedCommandWarning(std::size_t, std::size_t) override {}
    void RecoverFromTMSError() override {}
    void OnConnectFailed() override {}
};

}  // namespace torvin
