/*
 * Runs one background thread that fills a ring of equally sized buffers from a socket while a
 * consumer drains them in order. All state is guarded by one mutex with two condition variables:
 * readerCv_ wakes the thread when there is room or reading resumes, and takerCv_ wakes Take and
 * Pause. Start allocates the ring once and launches the thread; Take or TakeReady exposes the
 * oldest filled buffer and Release frees it. Pause stops reading and waits until the thread has
 * left its receive. A nonblocking pipe lets Pause and the destructor end the thread's poll, which
 * otherwise has no time limit.
 */
#include "connection/socket_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace torvin {

// Both sizes are raised to at least 1, so the ring's modulo never divides by zero and each receive
// asks for at least one byte.
SocketReader::SocketReader(std::size_t buffers, std::size_t bufferBytes)
    : bufferCount_(std::max<std::size_t>(buffers, 1)),
      bufferBytes_(std::max<std::size_t>(bufferBytes, 1)) {
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw CWSocketException(errno, "pipe: " + SystemErrorText(errno));
}

SocketReader::~SocketReader() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        reading_ = false;
        readerCv_.notify_all();
    }
    // The byte ends a poll the thread may be blocked in; setting quit_ alone would not wake it.
    char c = 1;
    (void)!::write(wakePipe_[1], &c, 1);
    if (thread_.joinable()) thread_.join();
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

bool SocketReader::Start(CWSocket& socket) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
        try {
            // The ring is allocated here, before the thread exists, so Run never indexes an empty
            // vector.
            buffers_.assign(bufferCount_, std::string(bufferBytes_, '\0'));
            lengths_.assign(bufferCount_, 0);
            thread_ = std::thread([this] { Run(); });
        } catch (const std::exception&) {
            // Out of threads or memory: the caller reads for itself.
            buffers_.clear();
            return false;
        }
    }
    socket_ = &socket;
    reading_ = true;
    error_ = nullptr;
    readerCv_.notify_all();
    return true;
}

void SocketReader::Pause() {
    std::unique_lock lock(mutex_);
    if (!reading_ && !receiving_) return;
    reading_ = false;
    if (receiving_) {
        char c = 1;
        (void)!::write(wakePipe_[1], &c, 1);
        // Once Run has stored its result and cleared receiving_, it waits on readerCv_ and does
        // not touch socket_ until reading_ is set again.
        takerCv_.wait(lock, [&] { return !receiving_; });
    }
    // A wake-up the thread did not need must not end the next receive's wait.
    char buf[16];
    while (::read(wakePipe_[0], buf, sizeof buf) > 0) {
    }
    error_ = nullptr;
}

SocketReader::Result SocketReader::Take(std::chrono::steady_clock::time_point deadline,
                                        const std::atomic<bool>& interrupted,
                                        std::string_view& bytes) {
    std::unique_lock lock(mutex_);
    takerCv_.wait_until(lock, deadline,
                        [&] { return filled_ > 0 || error_ || interrupted.load(); });
    // Filled buffers are handed out before an error, so bytes read before a failing receive still
    // arrive first.
    if (filled_ > 0) {
        bytes = std::string_view(buffers_[first_].data(), lengths_[first_]);
        return Result::Bytes;
    }
    if (error_) return Result::Failed;
    return interrupted.load() ? Result::Interrupted : Result::TimedOut;
}

bool SocketReader::TakeReady(std::string_view& bytes) {
    std::lock_guard lock(mutex_);
    if (filled_ == 0) return false;
    bytes = std::string_view(buffers_[first_].data(), lengths_[first_]);
    return true;
}

void SocketReader::Release() {
    std::lock_guard lock(mutex_);
    if (filled_ == 0) return;
    // With four buffers, first_ 3 wraps to 0.
    first_ = (first_ + 1) % bufferCount_;
    --filled_;
    // A thread waiting for room is woken once half the ring is free, not for every buffer.
    if (filled_ == bufferCount_ / 2) readerCv_.notify_all();
}

void SocketReader::RethrowError() {
    std::exception_ptr e;
    {
        std::lock_guard lock(mutex_);
        e = std::exchange(error_, nullptr);
    }
    // Without a stored error, a code-0 exception is thrown so the call still never returns.
    if (!e) e = std::make_exception_ptr(CWSocketException(0, "recv: no error to report"));
    std::rethrow_exception(e);
}

void SocketReader::Interrupt() {
    std::lock_guard lock(mutex_);
    takerCv_.notify_all();
}

void SocketReader::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        readerCv_.wait(lock,
                       [&] { return quit_ || (reading_ && !error_ && filled_ < bufferCount_); });
        if (quit_) return;
        // The free slot follows the filled ones: with four buffers, first_ 3 and filled_ 2, it is
        // slot 1.
        const std::size_t slot = (first_ + filled_) % bufferCount_;
        CWSocket& socket = *socket_;
        char* const buf = buffers_[slot].data();
        receiving_ = true;
        lock.unlock();

        std::size_t got = 0;
        std::exception_ptr error;
        try {
            // Read what is there first and wait only when nothing is.
            got = socket.ReceiveNoWait(buf, bufferBytes_);
            // Nothing was read, so the thread waits for the socket or a wake byte, then loops
            // round to receive again. The wake byte stays in the pipe for Pause to drain.
            if (got == 0) {
                pollfd fds[2] = {{socket.Handle(), POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                    const int err = errno;
                    throw CWSocketException(err, "poll: " + SystemErrorText(err));
                }
            }
        } catch (...) {
            error = std::current_exception();
        }

        lock.lock();
        receiving_ = false;
        if (got > 0) {
            lengths_[slot] = got;
            ++filled_;
        }
        // An error from a receive that Pause already cancelled is dropped, because reading_ is
        // false by then.
        if (error && reading_) error_ = error;
        takerCv_.notify_all();
    }
}

}  // namespace torvin
