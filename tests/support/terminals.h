// Terminals for the terminal host in tests and benchmarks.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal_host.h"

namespace torvin::test {

// A terminal nobody sits at: no prompts can be answered and nothing is shown. With it the
// terminal host becomes a do-nothing host for loading a tree (benchmarks, end-to-end tests).
class QuietTerminal : public cli::ITerminal {
  public:
    bool Interactive() const override { return false; }
    std::optional<std::string> ReadLine(const std::string&, bool) override { return std::nullopt; }
    void Error(const std::string&) override {}
    void Output(const std::string&) override {}
};

// An interactive terminal whose user types `answers` in order (then ends the input); what it
// was asked and shown is kept. Thread-safe.
class ScriptedTerminal : public cli::ITerminal {
  public:
    bool Interactive() const override { return true; }
    std::optional<std::string> ReadLine(const std::string& prompt, bool) override {
        std::lock_guard lock(mu);
        prompts.push_back(prompt);
        if (answers.empty()) return std::nullopt;
        std::string a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void Error(const std::string& line) override {
        std::lock_guard lock(mu);
        errors.push_back(line);
    }
    void Output(const std::string&) override {}

    std::mutex mu;
    std::vector<std::string> answers, prompts, errors;
};

}  // namespace torvin::test
