#include "connection/reply_assembler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace torvin {
namespace {

constexpr std::string_view kTerminator = "\r\n.\r\n";

// First "\r\n.\r\n" that starts at or after `from`. Anchored on the '.', which Base64 bodies
// never hold, so the search runs at memchr speed over enciphered replies.
std::size_t FindTerminator(std::string_view s, std::size_t from) {
    const char* const base = s.data();
    std::size_t pos = from + 2;
    while (pos + 2 < s.size()) {
        const void* dot = std::memchr(base + pos, '.', s.size() - 2 - pos);
        if (dot == nullptr) break;
        pos = static_cast<std::size_t>(static_cast<const char*>(dot) - base);
        if (s.compare(pos - 2, kTerminator.size(), kTerminator) == 0) return pos - 2;
        ++pos;
    }
    return std::string_view::npos;
}

bool Contains(std::string_view s, std::string_view what) {
    return s.find(what) != std::string_view::npos;
}

}  // namespace

ReplyKind ClassifyStatusLine(std::string_view line) {
    if (!line.starts_with("+OK") || !Contains(line.substr(1), "Record"))
        return ReplyKind::SingleLine;
    if (Contains(line.substr(1), " 0 Record")) return ReplyKind::ZeroRecords;
    if (Contains(line.substr(1), "No Record")) return ReplyKind::NoRecords;
    return ReplyKind::MultiRecord;
}

void ReplyAssembler::Reset() {
    status_ = Status::Incomplete;
    fault_ = Fault::None;
    kind_ = ReplyKind::Undecided;
    buf_.clear();
    scanned_ = 0;
    error_.clear();
    strayCount_ = 0;
    strayPreview_.clear();
    following_.clear();
}

void ReplyAssembler::AddAfter(std::string_view bytes) {
    if (keepFollowing_)
        following_.append(bytes);
    else
        AddStray(bytes);
}

void ReplyAssembler::AddStray(std::string_view bytes) {
    strayCount_ += bytes.size();
    if (strayPreview_.size() < kStrayPreviewMax)
        strayPreview_.append(bytes.substr(0, kStrayPreviewMax - strayPreview_.size()));
}

ReplyAssembler::Status ReplyAssembler::Fail(Fault fault, std::string why) {
    fault_ = fault;
    error_ = std::move(why);
    status_ = Status::Failed;
    return status_;
}

void ReplyAssembler::Reserve(std::size_t needed) {
    const std::size_t cap = buf_.capacity();
    if (needed <= cap) return;
    std::size_t target = std::max({needed, 2 * cap, kMinCapacity});
    if (max_ != 0) {
        // Stop once at half the bound before going to the bound: the old buffer and the copy
        // then never hold more than the bound between them.
        const std::size_t half = max_ / 2;
        if (cap < half && needed <= half) target = std::min(target, half);
        target = std::min(target, max_);
    }
    if (target < 2 * cap) {
        // reserve() would round a smaller growth up to twice the capacity, past the bound.
        std::string grown;
        grown.reserve(target);
        grown.append(buf_);
        buf_.swap(grown);
    } else {
        buf_.reserve(target);
    }
}

ReplyAssembler::Status ReplyAssembler::CompleteSingle(std::size_t lineEnd) {
    if (lineEnd + 1 > maxStatus_)
        return Fail(Fault::StatusLineTooLong,
                    "status line longer than " + std::to_string(maxStatus_) + " bytes");
    AddAfter(std::string_view(buf_).substr(lineEnd + 1));
    buf_.resize(lineEnd + 1);
    std::erase_if(buf_, [](char c) { return c == '\r' || c == '\n'; });
    status_ = Status::Complete;
    return status_;
}

ReplyAssembler::Status ReplyAssembler::Feed(std::string_view bytes) {
    if (status_ == Status::Complete) {
        AddAfter(bytes);
        return status_;
    }
    if (status_ == Status::Failed || bytes.empty()) return status_;

    // Keep only what fits under the bound; the rest is either stray (the reply ends within
    // what fits) or makes the reply too large.
    const std::size_t room = max_ == 0 ? bytes.size() : max_ - buf_.size();
    const std::string_view over = bytes.substr(std::min(room, bytes.size()));
    bytes = bytes.substr(0, bytes.size() - over.size());
    auto tooLarge = [&] {
        return Fail(Fault::TooLarge, "reply longer than " + std::to_string(max_) + " bytes");
    };

    const std::size_t old = buf_.size();
    Reserve(old + bytes.size());
    buf_.append(bytes);
    std::size_t scanFrom;
    if (kind_ == ReplyKind::Undecided) {
        // The status line ends at its first LF (a CR before it belongs to the line end).
        std::size_t lf = buf_.find('\n', old);
        if (lf == std::string::npos) {
            if (buf_.size() > maxStatus_)
                return Fail(Fault::StatusLineTooLong,
                            "status line longer than " + std::to_string(maxStatus_) + " bytes");
            if (!over.empty()) return tooLarge();
            return status_;
        }
        kind_ = ClassifyStatusLine(std::string_view(buf_).substr(0, lf));
        if (kind_ != ReplyKind::MultiRecord) {
            if (CompleteSingle(lf) == Status::Complete) AddAfter(over);
            return status_;
        }
        if (lf + 1 > maxStatus_)
            return Fail(Fault::StatusLineTooLong,
                        "status line longer than " + std::to_string(maxStatus_) + " bytes");
        // The status line's own CRLF may begin the terminator.
        scanFrom = 0;
    } else {
        // Only the new bytes and the 4 before them can hold a terminator not seen yet.
        scanFrom = old >= kTerminator.size() - 1 ? old - (kTerminator.size() - 1) : 0;
    }
    std::size_t t = FindTerminator(buf_, scanFrom);
    if (t != std::string::npos) {
        std::size_t end = t + kTerminator.size();
        AddAfter(std::string_view(buf_).substr(end));
        AddAfter(over);
        buf_.resize(end);
        status_ = Status::Complete;
        return status_;
    }
    if (!over.empty()) return tooLarge();
    return status_;
}

ReplyAssembler::Status ReplyAssembler::PeerClosed() {
    if (status_ != Status::Incomplete) return status_;
    if (buf_.empty()) return Fail(Fault::ClosedEarly, "connection closed before any reply");
    if (kind_ == ReplyKind::Undecided)
        return Fail(Fault::ClosedEarly, "connection closed inside the status line (" +
                                            std::to_string(buf_.size()) +
                                            " bytes without a line end)");
    return Fail(Fault::ClosedEarly, "connection closed before the end of a multi-record reply (" +
                                        std::to_string(buf_.size()) +
                                        " bytes without \"\\r\\n.\\r\\n\")");
}

DecipherResult DecipherMultiRecordBody(std::string& reply, const Blowfish& cipher) {
    constexpr std::string_view kRecords = "Records\r";
    // The status line (up to the first LF, as framed) must end with "Records\r\n": "Record"
    // alone is never enciphered.
    const std::size_t lf = reply.find('\n');
    if (lf == std::string::npos || lf < kRecords.size() ||
        std::string_view(reply).substr(lf - kRecords.size(), kRecords.size()) != kRecords)
        return DecipherResult::NotEnciphered;
    const std::size_t eol = lf - 1;
    const std::size_t q = reply.find("\r\n.", eol);
    if (q == std::string::npos) return DecipherResult::NotEnciphered;
    const std::size_t bodyStart = eol + 2;
    const std::size_t bodyLen = q > bodyStart ? q - bodyStart : 0;

    // Decode in place: the decoded bytes never overtake the text still to be read.
    char* body = reply.data() + bodyStart;
    auto n = Base64DecodeInto(std::string_view(body, bodyLen), body);
    if (!n) {
        reply.resize(eol);
        return DecipherResult::BadBody;
    }
    std::size_t plainLen = 0;
    if (*n > 0) {
        const std::size_t blocks = (*n + 7) / 8 * 8;
        if (bodyStart + blocks > reply.size()) reply.resize(bodyStart + blocks);
        body = reply.data() + bodyStart;
        std::memset(body + *n, 0, blocks - *n);
        cipher.DecryptEcb(reinterpret_cast<std::uint8_t*>(body), blocks);
        const void* nul = std::memchr(body, 0, *n);
        plainLen = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - body) : *n;
    }
    // An empty plaintext gives the empty set "status\r\n.\r\n", without a blank record line.
    reply.resize(bodyStart + plainLen);
    reply.append(plainLen == 0 ? ".\r\n" : "\r\n.\r\n");
    return DecipherResult::Deciphered;
}

}  // namespace torvin
