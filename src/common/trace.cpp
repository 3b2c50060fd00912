#include "common/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace torvin {
namespace {

std::mutex g_mu;
std::function<void(std::string_view)> g_callback;
int g_fd = -1;
std::string g_path;
std::uint64_t g_size = 0;  // bytes in the open file
std::uint64_t g_limit = kDefaultTraceFileLimit;

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// Creates `dir` and its missing parents; the folders made here are the user's only.
bool MakePrivateDirs(const std::filesystem::path& dir, std::string* error) {
    if (dir.empty()) return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        if (error) *error = dir.string() + " is not a folder";
        return false;
    }
    if (!MakePrivateDirs(dir.parent_path() == dir ? std::filesystem::path() : dir.parent_path(),
                         error))
        return false;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create " + dir.string() + ": " + ErrnoText(errno);
        return false;
    }
    return true;
}

// Opens `path` for appending, readable and writable by the user only. A link in its place is
// refused, so a planted link cannot redirect the lines.
int OpenPrivateAppend(const std::string& path, std::string* error, std::uint64_t* size = nullptr) {
    if (!MakePrivateDirs(std::filesystem::path(path).parent_path(), error)) return -1;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = "cannot open " + path + ": " + ErrnoText(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = path + " is not a regular file";
        ::close(fd);
        return -1;
    }
    // A file left by an older version may be readable by others.
    if ((st.st_mode & 0077) != 0) ::fchmod(fd, 0600);
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

void WriteAll(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

void CloseFileLocked() {
    if (g_fd >= 0) ::close(g_fd);
    g_fd = -1;
    g_path.clear();
    g_size = 0;
}

// The file is full: it becomes "<path>.1" (replacing the one before) and a new file begins,
// so the trace never takes more than about twice the limit. A file that cannot be renamed or
// opened again ends the file trace.
void RotateLocked() {
    const std::string path = g_path;
    ::close(g_fd);
    g_fd = -1;
    const std::string old = path + ".1";
    if (::rename(path.c_str(), old.c_str()) != 0) {
        CloseFileLocked();
        return;
    }
    std::uint64_t size = 0;
    const int fd = OpenPrivateAppend(path, nullptr, &size);
    if (fd < 0) {
        CloseFileLocked();
        return;
    }
    g_fd = fd;
    g_size = size;
}

}  // namespace

bool TraceEnabled() {
    std::lock_guard lock(g_mu);
    return g_fd >= 0 || static_cast<bool>(g_callback);
}

void Trace(std::string_view line) {
    std::lock_guard lock(g_mu);
    if (g_fd >= 0) {
        std::string out(line);
        if (out.empty() || out.back() != '\n') out += '\n';
        // One line larger than the whole file would only push everything else out: its start.
        if (g_limit > 0 && out.size() > g_limit / 2) {
            out.resize(static_cast<std::size_t>(g_limit / 2));
            out += "... (line cut)\n";
        }
        if (g_limit > 0 && g_size > 0 && g_size + out.size() > g_limit) RotateLocked();
        if (g_fd >= 0) {
            WriteAll(g_fd, out);
            g_size += out.size();
        }
    }
    if (g_callback) g_callback(line);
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

bool SetTraceFile(const std::string& path, std::string* error) {
    if (path.empty()) {
        std::lock_guard lock(g_mu);
        CloseFileLocked();
        return true;
    }
    {
        std::lock_guard lock(g_mu);
        if (g_fd >= 0 && g_path == path) return true;  // applied again at each connection
    }
    std::uint64_t size = 0;
    const int fd = OpenPrivateAppend(path, error, &size);
    if (fd < 0) return false;
    std::lock_guard lock(g_mu);
    CloseFileLocked();
    g_fd = fd;
    g_path = path;
    g_size = size;
    return true;
}

void SetTraceFileLimit(std::uint64_t bytes) {
    std::lock_guard lock(g_mu);
    g_limit = bytes;
}

bool OpenTraceFileInStateDir(std::string* error) {
    const std::string dir = StateDir();
    if (dir.empty()) {
        if (error)
            *error =
                "tracing is on, but there is no trace file: neither XDG_STATE_HOME nor HOME is "
                "set";
        return false;
    }
    return SetTraceFile(dir + "/trace.log", error);
}

std::string TraceFilePath() {
    std::lock_guard lock(g_mu);
    return g_path;
}

void SetTraceCallback(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(g_mu);
    g_callback = std::move(sink);
}

std::string StateDir() {
    // A relative XDG_STATE_HOME is invalid and ignored.
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/')
        return std::string(x) + "/torvin";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.local/state/torvin";
    return {};
}

void AppendDebugFileLine(std::string_view fileName, std::string_view line) {
    const std::string dir = StateDir();
    if (dir.empty()) return;
    const int fd = OpenPrivateAppend(dir + "/" + std::string(fileName), nullptr);
    if (fd < 0) return;
    WriteAll(fd, line);
    ::close(fd);
}

}  // namespace torvin
