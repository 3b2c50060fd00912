// Diagnostic trace lines. Discarded unless a sink is installed: the trace file when tracing is
// on, and a callback (a terminal's verbose output, a test's capture). Both may be installed at
// once. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace torvin {

bool TraceEnabled();
void Trace(std::string_view line);
void TraceF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Appends trace lines to `path`, created readable by the user only (its folder too, when it is
// created); an existing file is narrowed to the user as well. Empty path: closes the file.
// False (and `error` told why, when given) when the file cannot be opened; any file open
// before stays open.
bool SetTraceFile(const std::string& path, std::string* error = nullptr);
// The trace file in the state folder ("trace.log"). False when there is none: no state folder
// (neither XDG_STATE_HOME nor HOME is set) or the file cannot be opened; `error` says why.
bool OpenTraceFileInStateDir(std::string* error = nullptr);
// The trace file is bounded: once a line would take it past `bytes` (0: no bound) it is renamed
// to "<path>.1", replacing the file of the turn before, and a new file begins. A single line
// longer than half the bound is cut.
inline constexpr std::uint64_t kDefaultTraceFileLimit = std::uint64_t{32} << 20;
void SetTraceFileLimit(std::uint64_t bytes);
// The path of the open trace file; empty when none is open.
std::string TraceFilePath();
// Replaces the callback sink (tests, verbose output); nullptr removes it. The file stays.
void SetTraceCallback(std::function<void(std::string_view)> sink);

// The user's state folder for diagnostics: $XDG_STATE_HOME/torvin (an absolute path) or
// ~/.local/state/torvin. Empty when neither is set: diagnostics never go to a shared folder.
std::string StateDir();
// Appends one line to a file in the state folder (opened and closed at once, readable by the
// user only; skipped without a state folder; errors ignored).
void AppendDebugFileLine(std::string_view fileName, std::string_view line);

}  // namespace torvin
