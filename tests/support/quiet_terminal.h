// A terminal nobody sits at: no prompts can be answered and nothing is shown. With it the
// terminal host becomes a do-nothing host for loading a tree (benchmarks, end-to-end tests).
#pragma once

#include <optional>
#include <string>

#include "cli/terminal_host.h"

namespace torvin::test {

class QuietTerminal : public cli::ITerminal {
  public:
    bool Interactive() const override { return false; }
    std::optional<std::string> ReadLine(const std::string&, bool) override { return std::nullopt; }
    void Error(const std::string&) override {}
    void Output(const std::string&) override {}
};

}  // namespace torvin::test
