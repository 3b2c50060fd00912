// Framing of the line protocol's replies, as a pure function over bytes: the socket code feeds
// whatever it received and learns when the reply is complete. The result never depends on how
// the bytes were split into chunks.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/crypto.h"
#include "connection/decipher_worker.h"

namespace torvin {

// How the status line (the first line of a reply) was read.
enum class ReplyKind {
    Undecided,    // the status line is not complete yet
    SingleLine,   // "+OK ...", "+ ...", "-ERR ..." or anything else: one line
    MultiRecord,  // "+OK" with "Record": record lines up to "\r\n.\r\n"
    ZeroRecords,  // "+OK" with " 0 Record": one line
    NoRecords,    // "+OK" with "No Record": one line
};

// The first line alone decides the reply's kind.
ReplyKind ClassifyStatusLine(std::string_view line);

// The record count a multi-record status line announces ("+OK 12 Records"); nullopt when the
// line names none in that form.
std::optional<std::size_t> AnnouncedRecordCount(std::string_view statusLine);

// Result of deciphering a multi-record reply's body in place.
enum class DecipherResult {
    Deciphered,
    NotEnciphered,  // no "Records\r\n" status line end or no "\r\n." line: left as received
    BadBody,        // the body is not Base64: cut to the status line without its line end
};

class ReplyAssembler {
  public:
    enum class Status { Incomplete, Complete, Failed };
    // Why a reply failed.
    enum class Fault {
        None,
        StatusLineTooLong,
        TooLarge,
        ClosedEarly,
        // Framed whole, but the body does not hold what its status line announced: fewer records
        // than "+OK n Records" counts, or an enciphered body cut short by a NUL before its end.
        Damaged,
    };

    // No real status line comes near this (line end included); a longer one is not a reply.
    static constexpr std::size_t kMaxStatusLineBytes = 8192;

    // `maxReplyBytes` bounds one reply's bytes, line ends included (0: no bound); the buffer
    // never grows past it. `storage` lends its capacity (its content is discarded): a caller that
    // reuses its reply string then gathers a large reply without growing a fresh buffer each
    // time.
    explicit ReplyAssembler(std::size_t maxReplyBytes = 0, std::string storage = {},
                            std::size_t maxStatusLineBytes = kMaxStatusLineBytes)
        : max_(maxReplyBytes), maxStatus_(maxStatusLineBytes), buf_(std::move(storage)) {
        buf_.clear();
    }
    // Waits for a run of this reply still out with the decipher worker.
    ~ReplyAssembler();
    ReplyAssembler(const ReplyAssembler&) = delete;
    ReplyAssembler& operator=(const ReplyAssembler&) = delete;

    // Takes the next received bytes. Bytes after the end of the reply are stray: they are
    // counted and dropped, never kept as part of this or a later reply (unless KeepFollowing). The
    // bounds are checked before the bytes are kept: a reply that would pass `maxReplyBytes` fails
    // without growing the buffer, and a status line longer than `maxStatusLineBytes` fails as soon
    // as that many bytes came without a line end.
    Status Feed(std::string_view bytes);

    // The peer closed the connection. A reply that is not complete by then fails: a single
    // line without its line end, or a multi-record reply without its terminator, is never
    // taken as complete.
    Status PeerClosed();

    Status GetStatus() const { return status_; }
    ReplyKind Kind() const { return kind_; }
    bool IsMulti() const { return kind_ == ReplyKind::MultiRecord; }

    // Complete: a single line without any CR or LF, or a multi-record reply as received up to
    // and including its "\r\n.\r\n". Otherwise the bytes gathered so far.
    // With DecipherWith, an enciphered reply is complete as DecipherMultiRecordBody leaves it;
    // while such a body is on its way its bytes are not to be read (a worker may be writing).
    const std::string& Reply() const { return buf_; }
    std::string TakeReply() { return std::move(buf_); }

    // The bytes received for this reply so far, or at least their first kReceivedKept: what a
    // failed reply leaves to its caller.
    std::string_view Received() const { return streaming_ ? std::string_view(head_) : buf_; }
    static constexpr std::size_t kReceivedKept = 4096;

    // Deciphers enciphered multi-record bodies as their bytes arrive (nullptr: off), so that
    // only the plaintext is ever held; `cipher` must outlive the reply. Framing, bounds and
    // stray bytes stay those of the bytes received. With a `worker` (which must outlive the
    // reply and serve no other meanwhile), runs of blocks are deciphered on its thread while
    // this one decodes the bytes after them. The setting survives Reset.
    void DecipherWith(const Blowfish* cipher, DecipherWorker* worker = nullptr) {
        cipher_ = cipher;
        worker_ = worker;
    }
    // Of a complete reply: Deciphered or BadBody when its body was deciphered as it came (a bad
    // body leaves the status line without its line end), NotEnciphered otherwise.
    DecipherResult Deciphering() const;
    // True once the status line chose deciphering as the body arrives.
    bool DecipheringBody() const { return streaming_; }
    // True when the complete reply is known to be ASCII (a deciphered one is checked piece by
    // piece); false: not known.
    bool KnownAscii() const { return streaming_ && ascii_; }

    // Fails a multi-record reply (Fault::Damaged) whose body holds fewer records than its
    // status line announces, or whose deciphered body a NUL cut short. Only for bodies read as
    // plaintext: without DecipherWith an enciphered body's lines are Base64, not records. The
    // setting survives Reset.
    void CheckRecordCount(bool check) { checkCount_ = check; }

    // Why the reply failed (empty and Fault::None unless Failed).
    const std::string& Error() const { return error_; }
    Fault GetFault() const { return fault_; }

    // Bytes received after the end of the reply; the first few are kept for a trace line.
    std::size_t StrayBytes() const { return strayCount_; }
    const std::string& StrayPreview() const { return strayPreview_; }

    // While requests are outstanding the bytes after a reply begin the next one: kept (and
    // never counted as stray) for TakeFollowing instead of dropped. The mode survives Reset.
    void KeepFollowing(bool keep) { keepFollowing_ = keep; }
    // The bytes kept after the reply; empties them.
    std::string TakeFollowing() { return std::exchange(following_, {}); }

    void Reset();

  private:
    static constexpr std::size_t kStrayPreviewMax = 64;
    // Small: most replies are a line or two, and a batch holds many of them at once.
    static constexpr std::size_t kMinCapacity = 512;
    void AddStray(std::string_view bytes);
    // Bytes after the end of the reply: stray, or kept for the next reply.
    void AddAfter(std::string_view bytes);
    Status Fail(Fault fault, std::string why);
    Status CompleteSingle(std::size_t lineEnd);
    // Room for `needed` bytes, growing by doubling but never past the bound.
    void Reserve(std::size_t needed);
    // Bytes received in this reply.
    std::size_t ReceivedSize() const { return streaming_ ? received_ : buf_.size(); }
    // Starts deciphering after the status line of buf_, which ends at `lf`; returns the body
    // bytes received with it (to be streamed).
    std::string StartStreaming(std::size_t lf);
    // Takes body bytes of an enciphered reply; returns the offset in `bytes` just past the
    // terminator, or npos while the reply goes on.
    std::size_t StreamBody(std::string_view bytes);
    // Base64-decodes a piece of the body after the binary gathered so far.
    void DecodeBody(std::string_view piece);
    // Deciphers the whole blocks decoded so far, or hands runs of them to the worker; `all`:
    // every block, the worker's run included, before returning.
    void DecipherBlocks(bool all);
    void Note(std::size_t at, const DecipheredRun& r);
    // Waits for the run out with the worker: buf_ may move or shrink after this.
    void Settle();
    // The body ended at its first "\r\n." line: the plaintext is final.
    void EndBody();
    // A multi-record reply was framed whole, its records in buf_ from `bodyStart` to `bodyEnd`:
    // Complete, or Failed (Damaged) when they fall short of the status line's count.
    Status CompleteMulti(std::size_t bodyStart, std::size_t bodyEnd);
    // The reply is framed whole: its text as DecipherMultiRecordBody would leave it.
    Status FinishDeciphered();

    std::size_t max_;
    std::size_t maxStatus_;
    Status status_ = Status::Incomplete;
    Fault fault_ = Fault::None;
    ReplyKind kind_ = ReplyKind::Undecided;
    std::string buf_;
    std::size_t scanned_ = 0;  // bytes of buf_ already searched (line end or terminator)
    std::string error_;
    std::size_t strayCount_ = 0;
    std::string strayPreview_;
    bool keepFollowing_ = false;
    bool checkCount_ = false;
    std::string following_;

    const Blowfish* cipher_ = nullptr;
    DecipherWorker* worker_ = nullptr;
    bool streaming_ = false;  // this reply's body is deciphered as it comes
    // While streaming, buf_ holds the status line and then the body's binary as decoded:
    // deciphered up to deciphered_ (or out with the worker), ciphertext after it.
    Base64StreamDecoder base64_;
    std::size_t statusEnd_ = 0;              // status line bytes, line end included
    std::size_t deciphered_ = 0;             // end of the blocks deciphered or out with the worker
    std::size_t runAt_ = 0;                  // the worker's run starts here
    bool runOut_ = false;                    // a run is out with the worker
    bool useWorker_ = false;                 // this reply hands runs to the worker
    std::size_t nulAt_ = std::string::npos;  // the first NUL found in the plaintext
    std::size_t nonAsciiAt_ = std::string::npos;  // the first non-ASCII byte found before it
    std::size_t received_ = 0;                    // bytes of the reply received, while streaming
    std::string head_;                            // the first kReceivedKept of them
    std::array<char, 4> tail_{};  // the last bytes received (the terminator may span pieces)
    std::size_t tailLen_ = 0;
    bool bodyEnded_ = false;  // the first "\r\n." line has been seen
    bool badBody_ = false;
    bool cutByNul_ = false;            // the plaintext ended at a NUL well before the body's end
    std::size_t cutAt_ = 0;            // plaintext bytes before that NUL
    std::size_t skippedAfterNul_ = 0;  // bytes decoded (and not kept) after the plaintext ended
    bool statusAscii_ = false;         // the status line is ASCII
    bool ascii_ = false;               // the complete reply is ASCII
};

// Deciphers the body of a complete multi-record reply in place: the text between the status
// line "...Records\r\n" and the first "\r\n." after it is Base64 (CR and LF ignored) of
// Blowfish-ECB ciphertext; the plaintext ends at its first NUL. The reply becomes
// status line + "\r\n" + plaintext + "\r\n.\r\n".
DecipherResult DecipherMultiRecordBody(std::string& reply, const Blowfish& cipher);

}  // namespace torvin
