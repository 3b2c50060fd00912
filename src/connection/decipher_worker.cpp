/*
 * Deciphers a run of Blowfish-ECB blocks in place and finds its first NUL and first non-ASCII
 * byte, either directly or on a worker thread. Submit stores the run under the mutex, sets busy_
 * and wakes Run, which starts with the first Submit. Run deciphers without the lock, stores
 * result_, clears busy_ and wakes Wait. Wait then clears hasRun_, so the next Submit is accepted.
 */
#include "connection/decipher_worker.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace torvin {
namespace {

std::size_t FirstNonAscii(const char* p, std::size_t n) {
    // Eight bytes at a time: a run is tens of kilobytes, almost always all ASCII.
    std::size_t i = 0;
    // The whole-word test only says that some byte of the word has its high bit set. The byte loop
    // below then finds which one, and also covers a tail of under 8 bytes.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ULL) break;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) & 0x80) return i;
    return std::string_view::npos;
}

}  // namespace

DecipheredRun DecipherRun(const Blowfish& cipher, char* data, std::size_t len) {
    // For example, len 20 gives whole 16: the last 4 bytes stay enciphered and are not scanned.
    const std::size_t whole = len / 8 * 8;
    cipher.DecryptEcb(reinterpret_cast<std::uint8_t*>(data), whole);
    DecipheredRun r;
    const void* nul = std::memchr(data, 0, whole);
    if (nul) r.nul = static_cast<std::size_t>(static_cast<const char*>(nul) - data);
    // The scan stops at the NUL, so a high byte after it is not reported.
    r.nonAscii = FirstNonAscii(data, nul ? r.nul : whole);
    return r;
}

// The floor of 8 makes every run at least one block.
DecipherWorker::DecipherWorker(std::size_t minRun) : minRun_(std::max<std::size_t>(minRun, 8)) {}

DecipherWorker::~DecipherWorker() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        workCv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

bool DecipherWorker::Submit(const Blowfish& cipher, char* data, std::size_t len) {
    std::lock_guard lock(mutex_);
    // Once a thread fails to start, cannotStart_ stays set and every later Submit returns false.
    if (hasRun_ || cannotStart_) return false;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // Out of threads: the caller deciphers for itself from now on.
            cannotStart_ = true;
            return false;
        }
    }
    cipher_ = &cipher;
    data_ = data;
    len_ = len;
    hasRun_ = true;
    busy_.store(true, std::memory_order_release);
    workCv_.notify_one();
    return true;
}

DecipheredRun DecipherWorker::Wait() {
    std::unique_lock lock(mutex_);
    if (!hasRun_) return {};
    // busy_ only changes under mutex_, so a relaxed load is enough here.
    doneCv_.wait(lock, [&] { return !busy_.load(std::memory_order_relaxed); });
    hasRun_ = false;
    return result_;
}

void DecipherWorker::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        workCv_.wait(lock, [&] { return quit_ || busy_.load(std::memory_order_relaxed); });
        if (quit_) return;
        const Blowfish& cipher = *cipher_;
        char* const data = data_;
        const std::size_t len = len_;
        // Submit and Wait can take the mutex while the run is deciphered.
        lock.unlock();
        const DecipheredRun r = DecipherRun(cipher, data, len);
        lock.lock();
        result_ = r;
        busy_.store(false, std::memory_order_release);
        doneCv_.notify_all();
    }
}

}  // namespace torvin
