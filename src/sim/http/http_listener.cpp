/*
 * Serves HTTP on the loopback interface with one accepting thread and one thread per connection.
 * Start binds, reads back the port and launches AcceptLoop, which registers each accepted
 * descriptor in openFds_ and its Serve thread in connections_ under mutex_. Serve accumulates
 * bytes, lets ParseHttpRequest cut requests off the front, asks the handler for a reply and writes
 * it with any faults applied. Stop sets stop_, which every poll loop checks at least every 50 ms,
 * shuts the open connections down and joins every thread.
 */
#include "sim/http/http_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace torvin::sim {

namespace {

// Any code not listed gets the generic "Status"; ReplyHead uses this only when the reply sets no
// reason of its own.
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 407:
            return "Proxy Authentication Required";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE, so the send just fails and this
// returns false; EINTR retries, while zero or an error ends the write.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

HttpListener::HttpListener(Handler handler) : handler_(std::move(handler)) {}

HttpListener::~HttpListener() {
    Stop();
}

bool HttpListener::Start(std::uint16_t port) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        error_ = std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    // With port 0 the kernel picks a free port, read back here so Port() reports the real one.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Reset so that a listener stopped once can be started again.
    stop_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void HttpListener::Stop() {
    // listenFd_ below zero means never started or already stopped, which makes repeated calls do
    // nothing.
    if (listenFd_ < 0) return;
    stop_ = true;
    // Joining the accept thread first means no connection can be added after the list is taken
    // below.
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Only shut down, not closed: each Serve thread closes its own descriptor after removing
        // it from openFds_ under the same mutex.
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
        // The threads are joined outside the lock because each Serve takes mutex_ on its way out.
        threads.swap(connections_);
    }
    for (std::thread& t : threads) t.join();
}

// Polls in 50 ms slices so a set stop_ is noticed quickly; false on stop or a poll error.
bool HttpListener::WaitReadable(int fd) {
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, 50);
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
    return false;
}

void HttpListener::AcceptLoop() {
    while (WaitReadable(listenFd_)) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        openFds_.push_back(fd);
        // Descriptor and thread are registered under one lock, so Stop's swap sees both or
        // neither.
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

// Content-Length is the full body size even with shortBody, so a 10-byte body cut to 5 still
// announces 10.
std::string HttpListener::ReplyHead(const HttpReply& reply) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       (reply.reason.empty() ? Reason(reply.status) : reply.reason) + "\r\n";
    for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
    if (!reply.omitContentLength)
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (reply.close || reply.omitContentLength || reply.shortBody) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

void HttpListener::Serve(int fd) {
    std::string buf;
    char chunk[8192];
    bool open = true;
    // The buffer is parsed before each read, so pipelined requests already received are answered
    // without waiting for more bytes.
    while (open && !stop_) {
        ParseResult parsed = ParseHttpRequest(buf);
        if (parsed.status == ParseStatus::Incomplete) {
            if (!WaitReadable(fd)) break;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buf.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        HttpReply reply;
        // After a parse error the buffer cannot be resynchronised, so the connection ends after
        // the 400.
        if (parsed.status == ParseStatus::Error) {
            reply.status = 400;
            reply.body = parsed.error;
            reply.close = true;
        } else {
            // Only the parsed request is dropped; bytes of the next one stay in buf.
            buf.erase(0, parsed.consumed);
            reply = handler_(parsed.request);
        }
        std::string head = ReplyHead(reply);
        std::string_view body = reply.body;
        if (reply.shortBody) body = body.substr(0, body.size() / 2);
        // The head goes out alone, then the body waits in 10 ms steps that still honour stop_.
        if (reply.bodyDelayMs > 0) {
            if (!WriteAll(fd, head)) break;
            auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.bodyDelayMs);
            while (!stop_ && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!WriteAll(fd, body)) break;
        } else if (!WriteAll(fd, head + std::string(body))) {
            break;
        }
        // These faults end the connection, matching the Connection: close that ReplyHead wrote.
        if (reply.close || reply.omitContentLength || reply.shortBody) open = false;
    }
    ::shutdown(fd, SHUT_RDWR);
    // Removed before close under the lock, so Stop never shuts down a descriptor number that was
    // closed and possibly reused.
    std::lock_guard lock(mutex_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    ::close(fd);
}

}  // namespace torvin::sim
