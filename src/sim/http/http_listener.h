// A small HTTP/1.1 server on 127.0.0.1: one thread accepts, one thread per connection reads
// requests and writes the replies a handler makes. Replies can carry faults (no Content-Length,
// a body cut short, a body held back), so clients can be tried against a misbehaving server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/http/http_request.h"

namespace torvin::sim {

struct HttpReply {
    int status = 200;
    std::string reason;  // "" picks the usual one
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Faults.
    bool omitContentLength = false;  // and close the connection after the body
    bool shortBody = false;          // announce the full length, send half, close
    int bodyDelayMs = 0;             // hold the body back this long after the head
    bool close = false;
};

class HttpListener {
  public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit HttpListener(Handler handler);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Binds 127.0.0.1:`port` (0: a free port) and starts serving. False with Error() set when
    // the port cannot be bound.
    bool Start(std::uint16_t port = 0);
    // Stops accepting, ends every connection and joins the threads. Idempotent.
    void Stop();
    std::uint16_t Port() const { return port_; }
    const std::string& Error() const { return error_; }

    // The bytes of a reply as written (head and, unless a fault says otherwise, body).
    static std::string ReplyHead(const HttpReply& reply);

  private:
    void AcceptLoop();
    void Serve(int fd);
    bool WaitReadable(int fd);

    Handler handler_;
    std::atomic<bool> stop_{false};
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::string error_;
    std::thread acceptThread_;
    std::mutex mutex_;
    std::list<std::thread> connections_;
    std::vector<int> openFds_;
};

}  // namespace torvin::sim
