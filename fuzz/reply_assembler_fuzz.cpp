// Reply framing under arbitrary bytes and arbitrary chunking: never crashes, and the outcome
// does not depend on the split. The first bytes of the input choose the chunk sizes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/crypto.h"
#include "connection/decipher_worker.h"
#include "connection/reply_assembler.h"

namespace {

using torvin::ReplyAssembler;
using Status = ReplyAssembler::Status;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

const torvin::Blowfish& Cipher() {
    static const torvin::Blowfish bf("0123456789abcdef");
    return bf;
}

// Hands over runs as short as one block, so that the thread takes part in every input.
torvin::DecipherWorker& Worker() {
    static torvin::DecipherWorker worker(8);
    return worker;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Byte 0: how many of the following bytes are chunk sizes (0 to 7).
    const std::size_t nSizes = std::min<std::size_t>(data[0] % 8, size - 1);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < nSizes; ++i) sizes.push_back(1 + data[1 + i] % 64);
    const std::string_view payload(reinterpret_cast<const char*>(data) + 1 + nSizes,
                                   size - 1 - nSizes);

    ReplyAssembler chunked;
    std::size_t pos = 0;
    for (std::size_t k = 0; pos < payload.size(); ++k) {
        std::size_t n = sizes.empty() ? 1 : sizes[k % sizes.size()];
        n = std::min(n, payload.size() - pos);
        chunked.Feed(payload.substr(pos, n));
        pos += n;
    }
    ReplyAssembler whole;
    whole.Feed(payload);
    // Deciphering as the pieces come, with the same chunking.
    ReplyAssembler streamed;
    streamed.DecipherWith(&Cipher());
    pos = 0;
    for (std::size_t k = 0; pos < payload.size(); ++k) {
        std::size_t n = sizes.empty() ? 1 : sizes[k % sizes.size()];
        n = std::min(n, payload.size() - pos);
        streamed.Feed(payload.substr(pos, n));
        pos += n;
    }
    // And with runs of blocks deciphered on a worker thread: the same outcome in every respect.
    ReplyAssembler handed;
    handed.DecipherWith(&Cipher(), &Worker());
    pos = 0;
    for (std::size_t k = 0; pos < payload.size(); ++k) {
        std::size_t n = sizes.empty() ? 1 : sizes[k % sizes.size()];
        n = std::min(n, payload.size() - pos);
        handed.Feed(payload.substr(pos, n));
        pos += n;
    }
    Check(handed.GetStatus() == streamed.GetStatus() && handed.GetFault() == streamed.GetFault());
    Check(handed.Received() == streamed.Received());
    // A reply in progress may have a run out with the worker: its text is read once it ends.
    if (handed.GetStatus() != Status::Incomplete) Check(handed.Reply() == streamed.Reply());
    Check(handed.Deciphering() == streamed.Deciphering());
    Check(handed.KnownAscii() == streamed.KnownAscii());
    Check(handed.StrayBytes() == streamed.StrayBytes());
    Check(streamed.GetStatus() == whole.GetStatus());
    Check(chunked.GetStatus() == whole.GetStatus());
    if (whole.GetStatus() == Status::Failed) {
        // Only a status line without its end fails here; it fails as soon as the bound is
        // passed, so how much was kept (and whether the line's end was seen) depends on the pieces,
        // the verdict does not.
        Check(whole.GetFault() == ReplyAssembler::Fault::StatusLineTooLong);
        Check(chunked.GetFault() == whole.GetFault() && streamed.GetFault() == whole.GetFault());
        Check(payload.starts_with(chunked.Reply()) && payload.starts_with(whole.Reply()));
        return 0;
    }
    Check(streamed.Kind() == whole.Kind());
    Check(streamed.StrayBytes() == whole.StrayBytes());

    // The same bytes give the same reply however they are split.
    Check(chunked.Kind() == whole.Kind());
    Check(chunked.StrayBytes() == whole.StrayBytes());
    Check(chunked.Reply() == whole.Reply());

    if (whole.GetStatus() == Status::Complete) {
        const std::string& r = whole.Reply();
        if (whole.IsMulti()) {
            // Kept as received, ending at the first terminator; the rest is stray.
            Check(r.size() >= 5 && r.ends_with("\r\n.\r\n"));
            Check(r.find("\r\n.\r\n") == r.size() - 5);
            Check(payload.starts_with(r));
            Check(whole.StrayBytes() == payload.size() - r.size());
            std::string reply = r;
            const torvin::DecipherResult verdict = torvin::DecipherMultiRecordBody(reply, Cipher());
            // The same text and verdict as deciphering the whole reply.
            Check(streamed.Deciphering() == verdict);
            Check(streamed.Reply() == reply);
            switch (verdict) {
                case torvin::DecipherResult::Deciphered:
                    Check(reply.ends_with("\r\n.\r\n"));
                    break;
                case torvin::DecipherResult::NotEnciphered:
                    Check(reply == r);
                    break;
                case torvin::DecipherResult::BadBody:
                    Check(reply.find('\n') == std::string::npos);
                    break;
            }
        } else {
            Check(r.find_first_of("\r\n") == std::string::npos);
            Check(streamed.Reply() == r);
        }
    } else {
        Check(whole.GetStatus() == Status::Incomplete);
        Check(whole.Reply() == payload);
        // What a failed reply leaves: the start of the bytes received.
        Check(payload.starts_with(streamed.Received()));
        Check(streamed.Received().size() >=
              std::min(payload.size(), ReplyAssembler::kReceivedKept));
        Check(streamed.PeerClosed() == Status::Failed);
        Check(whole.PeerClosed() == Status::Failed);
    }

    // A bounded assembler never completes a reply longer than its bound.
    ReplyAssembler bounded(32);
    bounded.Feed(payload);
    if (bounded.GetStatus() == Status::Complete) {
        Check(whole.GetStatus() == Status::Complete && bounded.Reply() == whole.Reply());
        Check(payload.size() - whole.StrayBytes() <= 32);
    }
    return 0;
}
