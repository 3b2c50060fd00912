#include "connection/reply_assembler.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "common/codepage.h"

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

// A multi-record status line ending at `lf` whose body is enciphered: it ends with "Records\r\n"
// ("Record" alone is never enciphered).
bool EncipheredStatus(std::string_view buf, std::size_t lf) {
    constexpr std::string_view kRecords = "Records\r";
    return lf >= kRecords.size() && buf.substr(lf - kRecords.size(), kRecords.size()) == kRecords;
}

}  // namespace

ReplyKind ClassifyStatusLine(std::string_view line) {
    if (!line.starts_with("+OK") || !Contains(line.substr(1), "Record"))
        return ReplyKind::SingleLine;
    if (Contains(line.substr(1), " 0 Record")) return ReplyKind::ZeroRecords;
    if (Contains(line.substr(1), "No Record")) return ReplyKind::NoRecords;
    return ReplyKind::MultiRecord;
}

std::optional<std::size_t> AnnouncedRecordCount(std::string_view line) {
    if (!line.starts_with("+OK")) return std::nullopt;
    std::size_t i = 3;
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(line.data() + i, line.data() + line.size(), n);
    if (ec != std::errc() || end == line.data() + i) return std::nullopt;
    std::string_view rest(end, static_cast<std::size_t>(line.data() + line.size() - end));
    if (!rest.starts_with(' ')) return std::nullopt;
    rest.remove_prefix(rest.find_first_not_of(' '));
    if (!rest.starts_with("Record")) return std::nullopt;
    return n;
}

void ReplyAssembler::Reset() {
    Settle();
    status_ = Status::Incomplete;
    fault_ = Fault::None;
    kind_ = ReplyKind::Undecided;
    buf_.clear();
    scanned_ = 0;
    error_.clear();
    strayCount_ = 0;
    strayPreview_.clear();
    following_.clear();
    streaming_ = false;
    base64_ = Base64StreamDecoder();
    statusEnd_ = 0;
    deciphered_ = 0;
    useWorker_ = false;
    nulAt_ = std::string::npos;
    nonAsciiAt_ = std::string::npos;
    received_ = 0;
    head_.clear();
    tailLen_ = 0;
    bodyEnded_ = false;
    badBody_ = false;
    cutByNul_ = false;
    cutAt_ = 0;
    skippedAfterNul_ = 0;
    statusAscii_ = false;
    ascii_ = false;
}

ReplyAssembler::~ReplyAssembler() {
    Settle();
}

DecipherResult ReplyAssembler::Deciphering() const {
    if (!streaming_) return DecipherResult::NotEnciphered;
    return badBody_ ? DecipherResult::BadBody : DecipherResult::Deciphered;
}

std::string ReplyAssembler::StartStreaming(std::size_t lf) {
    streaming_ = true;
    statusEnd_ = lf + 1;
    deciphered_ = statusEnd_;
    received_ = buf_.size();
    head_.assign(buf_, 0, std::min(buf_.size(), kReceivedKept));
    // The status line's own CRLF may begin the body's end line.
    tail_[0] = '\r';
    tail_[1] = '\n';
    tailLen_ = 2;
    useWorker_ = worker_ != nullptr;
    std::string body = buf_.substr(statusEnd_);
    buf_.resize(statusEnd_);
    statusAscii_ = IsAscii(buf_);
    return body;
}

void ReplyAssembler::Settle() {
    if (!runOut_) return;
    runOut_ = false;
    Note(runAt_, worker_->Wait());
}

void ReplyAssembler::Note(std::size_t at, const DecipheredRun& r) {
    if (r.nul != std::string::npos) nulAt_ = std::min(nulAt_, at + r.nul);
    if (r.nonAscii != std::string::npos) nonAsciiAt_ = std::min(nonAsciiAt_, at + r.nonAscii);
}

void ReplyAssembler::DecodeBody(std::string_view piece) {
    if (nulAt_ != std::string::npos) {
        // The plaintext has ended: the rest is only checked to be Base64.
        std::array<char, Base64StreamDecoder::MaxOutput(4096)> scratch;
        for (std::size_t i = 0; i < piece.size() && !badBody_; i += 4096) {
            const auto n = base64_.Update(piece.substr(i, 4096), scratch.data());
            if (n)
                skippedAfterNul_ += *n;
            else
                badBody_ = true;
        }
    } else {
        // The decoder writes at most this much: it never grows the buffer past the bound.
        const std::size_t from = buf_.size();
        const std::size_t most = from + Base64StreamDecoder::MaxOutput(piece.size());
        if (most > buf_.capacity()) {
            Settle();
            Reserve(most);
        }
        // Past the run out with the worker: the buffer does not move.
        buf_.resize(most);
        const auto n = base64_.Update(piece, buf_.data() + from);
        if (n) {
            buf_.resize(from + *n);
        } else {
            badBody_ = true;
        }
    }
    if (badBody_) {
        Settle();
        buf_.resize(statusEnd_);  // no plaintext is kept of a bad body
    }
}

void ReplyAssembler::DecipherBlocks(bool all) {
    if (runOut_ && worker_->Done()) Settle();
    // Once the plaintext has ended, blocks after its end need no deciphering.
    const std::size_t whole = statusEnd_ + (buf_.size() - statusEnd_) / 8 * 8;
    while (deciphered_ < whole && nulAt_ == std::string::npos) {
        const std::size_t pending = whole - deciphered_;
        if (useWorker_ && !runOut_ && pending >= worker_->MinRun()) {
            const std::size_t run = std::min(pending, worker_->MaxRun()) / 8 * 8;
            if (worker_->Submit(*cipher_, buf_.data() + deciphered_, run)) {
                runAt_ = deciphered_;
                runOut_ = true;
                deciphered_ += run;
                continue;
            }
            useWorker_ = false;  // no thread: this one deciphers it all
        }
        // Short runs are left to gather into the next run; while one is out, this thread
        // deciphers slices of its own and hands the rest over as soon as the worker is done.
        if (useWorker_ && !all && pending < worker_->MinRun()) break;
        const std::size_t slice =
            useWorker_ ? std::min(pending, std::max<std::size_t>(worker_->MinRun() / 32 * 8, 8))
                       : pending;
        Note(deciphered_, DecipherRun(*cipher_, buf_.data() + deciphered_, slice));
        deciphered_ += slice;
        if (runOut_ && worker_->Done()) Settle();
    }
    if (all) Settle();
}

void ReplyAssembler::EndBody() {
    bodyEnded_ = true;
    if (!badBody_ && !base64_.Finish()) {
        badBody_ = true;
        Settle();
        buf_.resize(statusEnd_);
    }
    if (badBody_) {
        ascii_ = statusAscii_;
        return;
    }
    DecipherBlocks(true);
    // A trailing partial block is deciphered zero-filled; only its decoded bytes are kept.
    std::size_t end = buf_.size();
    if (nulAt_ == std::string::npos && deciphered_ < end) {
        buf_.resize(deciphered_ + 8, '\0');
        Note(deciphered_, DecipherRun(*cipher_, buf_.data() + deciphered_, 8));
    }
    // Padding is less than a block: a NUL with a block or more after it cut the plaintext.
    if (nulAt_ < end && end + skippedAfterNul_ - nulAt_ > 8) {
        cutByNul_ = true;
        cutAt_ = nulAt_ - statusEnd_;
    }
    end = std::min(end, nulAt_);
    buf_.resize(end);
    ascii_ = statusAscii_ && nonAsciiAt_ >= end;
}

std::size_t ReplyAssembler::StreamBody(std::string_view bytes) {
    // One search for the first '.' serves both the terminator and the end of the body: Base64
    // holds none, so most pieces are searched once and have neither.
    const void* const firstDot = std::memchr(bytes.data(), '.', bytes.size());
    const std::size_t dotAt =
        firstDot ? static_cast<std::size_t>(static_cast<const char*>(firstDot) - bytes.data())
                 : std::string_view::npos;
    // The terminator first: it may begin in the last bytes of an earlier piece.
    std::size_t end = std::string_view::npos;
    {
        std::array<char, 8> joint{};
        std::memcpy(joint.data(), tail_.data(), tailLen_);
        const std::size_t lead = std::min<std::size_t>(bytes.size(), kTerminator.size() - 1);
        std::memcpy(joint.data() + tailLen_, bytes.data(), lead);
        const std::size_t t = std::string_view(joint.data(), tailLen_ + lead).find(kTerminator);
        if (t != std::string_view::npos && t < tailLen_) {
            end = t + kTerminator.size() - tailLen_;
        } else if (dotAt != std::string_view::npos) {
            // A terminator within the piece has its '.' at or after the first.
            const std::size_t u = FindTerminator(bytes, dotAt >= 2 ? dotAt - 2 : 0);
            if (u != std::string_view::npos) end = u + kTerminator.size();
        }
    }
    if (!bodyEnded_ && !badBody_) {
        // The body ends at its first "\r\n." line. Base64 holds no '.', so any other '.'
        // fails the decoder, as it would in the whole body.
        std::string_view piece = bytes;
        bool ends = false;
        if (dotAt != std::string_view::npos) {
            const std::size_t i = dotAt;
            auto before = [&](std::size_t k) {
                return i >= k ? bytes[i - k] : tail_[tailLen_ - (k - i)];
            };
            ends = before(2) == '\r' && before(1) == '\n';
            piece = bytes.substr(0, ends ? i : i + 1);
        }
        if (!piece.empty()) {
            DecodeBody(piece);
            if (!badBody_) DecipherBlocks(false);
        }
        if (ends) EndBody();
    }
    // Keep the last bytes received, for a terminator or end line across pieces.
    const std::size_t keep = tail_.size();
    if (bytes.size() >= keep) {
        std::memcpy(tail_.data(), bytes.data() + bytes.size() - keep, keep);
        tailLen_ = keep;
    } else {
        const std::size_t old = std::min(tailLen_, keep - bytes.size());
        std::memmove(tail_.data(), tail_.data() + tailLen_ - old, old);
        std::memcpy(tail_.data() + old, bytes.data(), bytes.size());
        tailLen_ = old + bytes.size();
    }
    return end;
}

ReplyAssembler::Status ReplyAssembler::FinishDeciphered() {
    if (!bodyEnded_) EndBody();
    status_ = Status::Complete;
    if (badBody_) {
        buf_.resize(statusEnd_ - 2);
        return status_;
    }
    const std::size_t bodyEnd = buf_.size();
    // An empty plaintext gives the empty set "status\r\n.\r\n", without a blank record line.
    buf_.append(buf_.size() == statusEnd_ ? ".\r\n" : "\r\n.\r\n");
    return CompleteMulti(statusEnd_, bodyEnd);
}

ReplyAssembler::Status ReplyAssembler::CompleteMulti(std::size_t bodyStart, std::size_t bodyEnd) {
    status_ = Status::Complete;
    if (!checkCount_) return status_;
    const auto announced = AnnouncedRecordCount(std::string_view(buf_).substr(0, buf_.find('\n')));
    if (cutByNul_)
        return Fail(Fault::Damaged, "the deciphered body ends at a NUL byte after " +
                                        std::to_string(cutAt_) + " bytes, before its end");
    if (!announced) return status_;
    const std::size_t records =
        bodyEnd > bodyStart ? static_cast<std::size_t>(std::count(
                                  buf_.begin() + static_cast<std::ptrdiff_t>(bodyStart),
                                  buf_.begin() + static_cast<std::ptrdiff_t>(bodyEnd), '\n')) +
                                  1
                            : 0;
    if (records < *announced)
        return Fail(Fault::Damaged, "the reply holds " + std::to_string(records) + " of the " +
                                        std::to_string(*announced) +
                                        " records its status line announces");
    return status_;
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
    Settle();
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
    const std::size_t room = max_ == 0 ? bytes.size() : max_ - ReceivedSize();
    const std::string_view over = bytes.substr(std::min(room, bytes.size()));
    bytes = bytes.substr(0, bytes.size() - over.size());
    auto tooLarge = [&] {
        return Fail(Fault::TooLarge, "reply longer than " + std::to_string(max_) + " bytes");
    };

    auto streamed = [&](std::string_view body) {
        const std::size_t end = StreamBody(body);
        if (end != std::string_view::npos) {
            AddAfter(body.substr(end));
            AddAfter(over);
            return FinishDeciphered();
        }
        if (!over.empty()) return tooLarge();
        return status_;
    };
    if (streaming_) {
        received_ += bytes.size();
        if (head_.size() < kReceivedKept)
            head_.append(bytes.substr(0, kReceivedKept - head_.size()));
        return streamed(bytes);
    }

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
        if (cipher_ != nullptr && EncipheredStatus(buf_, lf)) {
            const std::string body = StartStreaming(lf);
            return streamed(body);
        }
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
        return CompleteMulti(buf_.find('\n') + 1, t);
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
                                        std::to_string(ReceivedSize()) +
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
