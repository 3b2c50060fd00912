// Diagnostic trace lines. Discarded unless a sink is installed (a file when tracing is on,
// or a capture in tests). Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace torvin {

bool TraceEnabled();
void Trace(std::string_view line);
void TraceF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Appends lines to `path` (created with its folder). Empty path: discard again.
bool SetTraceFile(const std::string& path);
// Replaces the sink with a callback (tests); nullptr discards.
void SetTraceCallback(std::function<void(std::string_view)> sink);

// The user's state folder for diagnostics: $XDG_STATE_HOME/torvin or ~/.local/state/torvin.
std::string StateDir();
// Appends one line to a file in the state folder (opened and closed at once; errors ignored).
void AppendDebugFileLine(std::string_view fileName, std::string_view line);

}  // namespace torvin
