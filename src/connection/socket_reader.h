// Reads a socket ahead on a thread of its own, into a small ring of buffers, while the caller
// works through what came before. On loopback the kernel's receive work runs on the thread that
// receives: here it runs beside the caller's deciphering instead of between its pieces.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "connection/wsocket.h"

namespace torvin {

class SocketReader {
  public:
    // At most `buffers` receives of up to `bufferBytes` each are held at a time; the buffers
    // are allocated by the first Start.
    SocketReader(std::size_t buffers, std::size_t bufferBytes);
    ~SocketReader();
    SocketReader(const SocketReader&) = delete;
    SocketReader& operator=(const SocketReader&) = delete;

    // Reads `socket` ahead from now on; it must stay open and unchanged until Pause. The thread
    // starts with the first Start and lives as long as the reader. False: no thread could be
    // started, nothing is read ahead.
    bool Start(CWSocket& socket);
    // Stops reading; once it returns the thread no longer touches the socket. Bytes read so far
    // stay to be taken, a receive error is forgotten (the socket still has it).
    void Pause();

    enum class Result { Bytes, Failed, TimedOut, Interrupted };
    // The next bytes read, in order (Bytes: `bytes` views them until Release); Failed: the
    // receive failed after them (RethrowError); otherwise `deadline` passed or `interrupted`
    // was set (Interrupt wakes the wait).
    Result Take(std::chrono::steady_clock::time_point deadline,
                const std::atomic<bool>& interrupted, std::string_view& bytes);
    // Bytes already read, without waiting; false when there are none.
    bool TakeReady(std::string_view& bytes);
    // Done with the bytes of the last Take or TakeReady; needed before the next one.
    void Release();
    [[noreturn]] void RethrowError();
    // Wakes a Take, which then looks at its `interrupted` flag. Any thread.
    void Interrupt();

  private:
    void Run();

    const std::size_t bufferCount_;
    const std::size_t bufferBytes_;
    std::vector<std::string> buffers_;
    std::vector<std::size_t> lengths_;

    std::mutex mutex_;
    std::condition_variable readerCv_;  // the thread: work to do
    std::condition_variable takerCv_;   // Take and Pause: bytes, an error, an idle thread
    CWSocket* socket_ = nullptr;
    bool reading_ = false;
    bool receiving_ = false;  // the thread is inside a receive (outside the mutex)
    bool quit_ = false;
    std::size_t first_ = 0;   // oldest filled buffer
    std::size_t filled_ = 0;  // buffers holding bytes not yet released
    std::exception_ptr error_;
    int wakePipe_[2] = {-1, -1};  // ends a receive's wait when reading is paused
    std::thread thread_;
};

}  // namespace torvin
