/*
 * Implements the socket wrapper over POSIX calls. Each operation checks the handle, retries calls
 * cut short by a signal (EINTR), and reports failure as a CWSocketException that carries the errno
 * value and a message of the form "operation: system text". Create must come before Connect, Send
 * or Receive, which otherwise throw EBADF. Connect resolves addresses, optionally binds a local
 * one, and bounds the connect with a non-blocking attempt and poll. Moves hand the descriptor over
 * and leave the source at -1, so only one object ever closes it.
 */
#include "connection/wsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace torvin {
namespace {

// strerror_r comes in a GNU (returns char*) and an XSI (returns int) flavour.
[[maybe_unused]] const char* StrErrorResult(const char* r, const char*) {
    // The GNU strerror_r may return a static string rather than filling `buf`, so the returned
    // pointer is used as it is.
    return r;
}
// The XSI form returns 0 on success with the text in `buf`. Any other result yields an empty text,
// which makes OpText fall back to "error <code>".
[[maybe_unused]] const char* StrErrorResult(int r, const char* buf) {
    return r == 0 ? buf : "";
}

// For example, code 5 with no system text gives "send: error 5" when `op` is "send".
std::string OpText(const char* op, int code) {
    std::string text = SystemErrorText(code);
    return std::string(op) + ": " + (text.empty() ? "error " + std::to_string(code) : text);
}

[[noreturn]] void ThrowErrno(const char* op, int code) {
    throw CWSocketException(code, OpText(op, code));
}

// Dotted address or the first IPv4 address of the name; false when neither.
bool ResolveIpv4(const std::string& host, in_addr& out, std::string& why) {
    // A dotted address is parsed directly, with no name lookup.
    if (inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
        why = rc != 0 ? gai_strerror(rc) : "no address";
        return false;
    }
    // Only the first result is used. The AF_INET hint makes `ai_addr` a sockaddr_in.
    out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

}  // namespace

CWSocketException::CWSocketException(int code, const std::string& what)
    : std::runtime_error(what), code_(code) {}

std::string CWSocketException::ErrorText() const {
    return SystemErrorText(code_);
}

std::string SystemErrorText(int code) {
    if (code == 0) return {};
    // The buffer is one byte larger than the size passed, so the text always ends in a zero. The
    // resize keeps the 4096-character bound the header promises.
    char buf[4097] = {};
    std::string text = StrErrorResult(strerror_r(code, buf, sizeof buf - 1), buf);
    if (text.size() > 4096) text.resize(4096);
    return text;
}

CWSocket::~CWSocket() {
    Close();
}

CWSocket::CWSocket(CWSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

CWSocket& CWSocket::operator=(CWSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void CWSocket::Create() {
    // A socket already held is closed rather than leaked when Create is called again.
    Close();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) ThrowErrno("socket", errno);
    fd_ = fd;
}

void CWSocket::Connect(const std::string& host, int port, const std::string& localAddress,
                       std::chrono::milliseconds timeout) {
    if (!IsCreated()) ThrowErrno("connect", EBADF);
    std::string why;
    // Binding before connect fixes the outgoing interface. Port 0 lets the system choose the local
    // port.
    if (!localAddress.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = 0;
        if (!ResolveIpv4(localAddress, local.sin_addr, why))
            throw CWSocketException(
                EINVAL, "bind: cannot resolve local address '" + localAddress + "': " + why);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            ThrowErrno("bind", errno);
    }
    if (port <= 0 || port > 65535)
        throw CWSocketException(EINVAL, "connect: invalid port " + std::to_string(port));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (!ResolveIpv4(host, addr.sin_addr, why))
        throw CWSocketException(EHOSTUNREACH,
                                "connect: cannot resolve host '" + host + "': " + why);

    // Non-blocking connect bounded by poll, then back to blocking mode.
    int flags = ::fcntl(fd_, F_GETFL);
    // The original flags are kept so that blocking mode can be restored afterwards.
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) ThrowErrno("fcntl", errno);
    int rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // On a non-blocking socket EINPROGRESS only means the handshake is still running; any other
    // errno fails at once.
    if (rc != 0 && errno != EINPROGRESS) ThrowErrno("connect", errno);
    if (rc != 0) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The time left is recomputed on each pass, so retries after EINTR never stretch the
            // total beyond `timeout`.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) ThrowErrno("connect", ETIMEDOUT);
            pollfd p{fd_, POLLOUT, 0};
            int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ThrowErrno("poll", errno);
            if (n == 0) ThrowErrno("connect", ETIMEDOUT);
            break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // A writable socket only shows that the attempt ended. SO_ERROR tells whether it
        // succeeded, and its value becomes the exception code.
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) ThrowErrno("connect", errno);
        if (err != 0) ThrowErrno("connect", err);
    }
    // With the flags restored, Send and Receive block as callers expect.
    if (::fcntl(fd_, F_SETFL, flags) != 0) ThrowErrno("fcntl", errno);
    // Every command is written whole: Nagle would only hold a pipelined command back until the
    // one before it is acknowledged, which a peer may delay by tens of milliseconds.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::size_t CWSocket::Send(const void* data, std::size_t len) {
    if (!IsCreated()) ThrowErrno("send", EBADF);
    for (;;) {
        // The send may accept fewer than `len` bytes; the count is returned so the caller can send
        // the rest.
        ssize_t n = ::send(fd_, data, len, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) ThrowErrno("send", errno);
    }
}

std::size_t CWSocket::Receive(void* buf, std::size_t len) {
    if (!IsCreated()) ThrowErrno("recv", EBADF);
    for (;;) {
        ssize_t n = ::recv(fd_, buf, len, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        // A closed peer throws with code 0, so a return from Receive always means at least one
        // byte.
        if (n == 0) throw CWSocketException(0, "recv: connection closed by peer");
        if (errno != EINTR) ThrowErrno("recv", errno);
    }
}

std::size_t CWSocket::ReceiveNoWait(void* buf, std::size_t len) {
    if (!IsCreated()) ThrowErrno("recv", EBADF);
    for (;;) {
        ssize_t n = ::recv(fd_, buf, len, MSG_DONTWAIT);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) throw CWSocketException(0, "recv: connection closed by peer");
        // Since a closed peer throws, a return of 0 here only ever means no data was waiting.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno != EINTR) ThrowErrno("recv", errno);
    }
}

void CWSocket::Close() {
    // Closing twice is harmless, because the handle is set to -1 after the first close.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace torvin
