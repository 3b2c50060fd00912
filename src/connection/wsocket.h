// A small IPv4 stream socket wrapper over POSIX sockets. Errors are thrown as
// CWSocketException with the errno-style code and the system's text for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace torvin {

class CWSocketException : public std::runtime_error {
  public:
    // `code` is an errno value (0 when the operation gave none, e.g. a peer that closed);
    // `what` names the failing operation and the reason.
    CWSocketException(int code, const std::string& what);

    int Code() const { return code_; }
    // The system's message text for Code() (at most 4096 characters); empty for code 0.
    std::string ErrorText() const;

  private:
    int code_;
};

// The system's message text for an errno value, at most 4096 characters; empty for 0.
std::string SystemErrorText(int code);

class CWSocket {
  public:
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};

    CWSocket() = default;
    ~CWSocket();
    CWSocket(const CWSocket&) = delete;
    CWSocket& operator=(const CWSocket&) = delete;
    CWSocket(CWSocket&& other) noexcept;
    CWSocket& operator=(CWSocket&& other) noexcept;

    bool IsCreated() const { return fd_ >= 0; }
    int Handle() const { return fd_; }

    // IPv4 stream socket (close-on-exec). Closes a previous handle first.
    void Create();

    // Binds `localAddress` first when it is not empty (port 0; dotted or a resolvable name,
    // otherwise EINVAL), then connects to `host` (dotted, or the first IPv4 address of the
    // name). The connect is bounded by `timeout` (ETIMEDOUT), so an unreachable host does not
    // block for minutes.
    void Connect(const std::string& host, int port, const std::string& localAddress = {},
                 std::chrono::milliseconds timeout = kDefaultConnectTimeout);

    // One send operation (no SIGPIPE on a closed peer); returns the bytes accepted.
    std::size_t Send(const void* data, std::size_t len);

    // One receive operation; a closed peer (0 bytes) or an error throws.
    std::size_t Receive(void* buf, std::size_t len);

    // One receive that does not wait: 0 when nothing is waiting; a closed peer or an error
    // throws.
    std::size_t ReceiveNoWait(void* buf, std::size_t len);

    void Close();

  private:
    int fd_ = -1;
};

}  // namespace torvin
