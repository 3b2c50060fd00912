// Deciphers runs of Blowfish-ECB blocks on a thread of its own while the thread that hands them
// over decodes the next bytes of a reply: the two halves of a large enciphered body's work then
// run on two cores.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/crypto.h"

namespace torvin {

// What deciphering a run of blocks found, as offsets in the run (npos: none).
struct DecipheredRun {
    std::size_t nul = std::string_view::npos;       // the first NUL: the plaintext ends there
    std::size_t nonAscii = std::string_view::npos;  // the first byte past 0x7F before it
};

// Deciphers `len` bytes at `data` in place (whole blocks; a trailing partial block is left as
// it is) and looks for the first NUL and the first non-ASCII byte before it.
DecipheredRun DecipherRun(const Blowfish& cipher, char* data, std::size_t len);

class DecipherWorker {
  public:
    // Shorter runs cost more in hand-overs than they save.
    static constexpr std::size_t kDefaultMinRun = std::size_t{128} << 10;

    // Runs of at least `minRun` bytes are worth handing over (at least one block).
    explicit DecipherWorker(std::size_t minRun = kDefaultMinRun);
    ~DecipherWorker();
    DecipherWorker(const DecipherWorker&) = delete;
    DecipherWorker& operator=(const DecipherWorker&) = delete;

    std::size_t MinRun() const { return minRun_; }
    // The longest run handed over at once, so that waiting for one stays short.
    std::size_t MaxRun() const { return 4 * minRun_; }

    // True when no run is out (or its result has not been waited for yet, but is ready).
    bool Done() const { return !busy_.load(std::memory_order_acquire); }

    // Hands over `len` bytes at `data` (whole blocks), which nothing else touches and which stay
    // in place until Wait. The thread starts with the first run. False: a run is out already,
    // or no thread could be started; the caller deciphers the bytes itself.
    bool Submit(const Blowfish& cipher, char* data, std::size_t len);
    // Waits for the run handed over, if any, and returns what was found in it.
    DecipheredRun Wait();

  private:
    void Run();

    const std::size_t minRun_;
    std::mutex mutex_;
    std::condition_variable workCv_;  // the thread: a run to do, or quit
    std::condition_variable doneCv_;  // Wait: the run is done
    std::atomic<bool> busy_{false};   // a run is out and not done
    bool hasRun_ = false;             // a run is out (done or not) and not waited for
    bool quit_ = false;
    bool cannotStart_ = false;
    const Blowfish* cipher_ = nullptr;
    char* data_ = nullptr;
    std::size_t len_ = 0;
    DecipheredRun result_;
    std::thread thread_;
};

}  // namespace torvin
