#include "common/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace torvin {
namespace {

std::mutex g_mu;
std::function<void(std::string_view)> g_sink;
std::ofstream g_file;

}  // namespace

bool TraceEnabled() {
    std::lock_guard lock(g_mu);
    return static_cast<bool>(g_sink);
}

void Trace(std::string_view line) {
    std::lock_guard lock(g_mu);
    if (g_sink) g_sink(line);
}

void TraceF(const char* fmt, ...) {
    if (!TraceEnabled()) return;
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
    va_end(ap2);
    Trace(s);
}

bool SetTraceFile(const std::string& path) {
    std::lock_guard lock(g_mu);
    g_file.close();
    g_sink = nullptr;
    if (path.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    g_file.open(path, std::ios::app);
    if (!g_file) return false;
    g_sink = [](std::string_view line) {
        g_file << line;
        if (line.empty() || line.back() != '\n') g_file << '\n';
        g_file.flush();
    };
    return true;
}

void SetTraceCallback(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(g_mu);
    g_file.close();
    g_sink = std::move(sink);
}

std::string StateDir() {
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) return std::string(x) + "/torvin";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.local/state/torvin";
    return "/tmp/torvin";
}

void AppendDebugFileLine(std::string_view fileName, std::string_view line) {
    std::error_code ec;
    std::filesystem::create_directories(StateDir(), ec);
    std::ofstream f(StateDir() + "/" + std::string(fileName), std::ios::app);
    if (f) f << line;
}

}  // namespace torvin
