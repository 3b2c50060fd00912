#include "connection/tms_link.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "common/codepage.h"
#include "common/trace.h"
#include "connection/decipher_worker.h"
#include "connection/reply_assembler.h"
#include "connection/socket_reader.h"

namespace torvin {
namespace {

// Diagnostic only: the call mutex is what serialises calls.
std::atomic<bool> g_networkBusy{false};

std::shared_ptr<std::timed_mutex> ProcessCallMutex() {
    static const auto mutex = std::make_shared<std::timed_mutex>();
    return mutex;
}

std::string WithoutCrLf(std::string s) {
    std::erase_if(s, [](char c) { return c == '\r' || c == '\n'; });
    return s;
}

// A command as it may appear in a trace line: secrets masked, line end removed.
std::string Shown(const std::string& command) {
    return WithoutCrLf(MaskSecrets(command));
}

// FromWire without a copy of a reply that is plain ASCII.
std::string FromWireMove(std::string wire) {
    if (IsAscii(wire)) return wire;
    return FromWire(wire);
}

// The first word of a command, as failure texts name it ("grps4", "hsts3"...).
std::string CommandWord(std::string_view command) {
    const std::size_t start = command.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    command.remove_prefix(start);
    return std::string(command.substr(0, command.find_first_of(" \r\n")));
}

// What a failed reply leaves to its caller: at most `limit` bytes of what was read.
std::string FailedReplyText(std::string_view wire, std::size_t limit) {
    return FromWire(wire.substr(0, limit));
}

std::string Seconds(std::chrono::milliseconds d) {
    const long long ms = d.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

const char* KindTrace(ReplyKind kind) {
    switch (kind) {
        case ReplyKind::MultiRecord:
            return "Found '+OK' and 'Record', so bMulti is true";
        case ReplyKind::ZeroRecords:
            return "Found '+OK' and '0 Record', so bMulti is false";
        case ReplyKind::NoRecords:
            return "Found '+OK' and 'No Record', so bMulti is false";
        default:
            return nullptr;
    }
}

}  // namespace

std::string MaskSecrets(const std::string& command) {
    struct Secret {
        std::string_view word;  // upper case; matched in any case
        std::string_view mask;  // in place of everything after the word on its line
    };
    static constexpr Secret kSecrets[] = {{"CHANGEPASSWORD2", " **** ****"}, {"RESP", " ****"}};
    std::string_view c(command);
    const std::size_t start = c.find_first_not_of(' ');
    if (start == std::string_view::npos) return command;
    for (const Secret& secret : kSecrets) {
        if (c.size() - start < secret.word.size()) continue;
        std::string_view word = c.substr(start, secret.word.size());
        const bool match =
            std::equal(word.begin(), word.end(), secret.word.begin(),
                       [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 32 : a) == b; });
        std::string_view rest = c.substr(start + secret.word.size());
        if (!match ||
            (!rest.empty() && rest.front() != ' ' && rest.front() != '\r' && rest.front() != '\n'))
            continue;
        // Everything up to the line end is secret, whatever blanks it holds.
        std::size_t eol = rest.find_first_of("\r\n");
        std::string_view lineEnd = eol == std::string_view::npos ? "" : rest.substr(eol);
        std::string out(c.substr(0, start + secret.word.size()));
        out += secret.mask;
        out += lineEnd;
        return out;
    }
    return command;
}

const char* LinkFailureKindName(LinkFailureKind kind) {
    switch (kind) {
        case LinkFailureKind::None:
            return "none";
        case LinkFailureKind::ConnectFailed:
            return "connect-failed";
        case LinkFailureKind::NoGreeting:
            return "no-greeting";
        case LinkFailureKind::GreetingRefused:
            return "greeting-refused";
        case LinkFailureKind::NotConnected:
            return "not-connected";
        case LinkFailureKind::CallLockBusy:
            return "call-lock-busy";
        case LinkFailureKind::SendFailed:
            return "send-failed";
        case LinkFailureKind::TimedOut:
            return "timed-out";
        case LinkFailureKind::PeerClosed:
            return "peer-closed";
        case LinkFailureKind::ReceiveFailed:
            return "receive-failed";
        case LinkFailureKind::ReplyTooLarge:
            return "reply-too-large";
        case LinkFailureKind::Undecipherable:
            return "undecipherable";
        case LinkFailureKind::DamagedReply:
            return "damaged-reply";
        case LinkFailureKind::Stopped:
            return "stopped";
        case LinkFailureKind::Negative:
            return "negative-reply";
        case LinkFailureKind::NotPipelined:
            return "not-pipelined";
    }
    return "unknown";
}

struct CTmsLink::Impl {
    ILineHost& host;
    TmsLinkOptions opt;
    std::shared_ptr<std::timed_mutex> callMutex;

    // Guarded by callMutex (see LockCall).
    CWSocket socket;
    std::optional<Blowfish> cipher;
    std::string chunk;

    // The command of the call in progress (its first word), for failure texts.
    std::string callWord;

    mutable std::mutex failureMutex;
    LinkFailure lastFailure;

    std::atomic<bool> connected{false};
    std::atomic<bool> cipherOn{false};
    // Set by Stop() together with a byte in the pipe, which wakes a waiting poll.
    std::atomic<bool> stopped{false};
    std::atomic<std::thread::id> callOwner{};
    int stopPipe[2] = {-1, -1};
    // Callers waiting for the call mutex: a batch lets them in between two replies.
    std::atomic<int> waiters{0};
    std::atomic<std::size_t> pipelineDepth{1};

    // Receives enciphered bodies while the caller deciphers (guarded by callMutex, Interrupt
    // aside). Paused whenever no reply is being read.
    SocketReader reader;
    // Deciphers runs of an enciphered body's blocks beside the caller (guarded by callMutex).
    DecipherWorker decipherWorker;
    // Bytes it read past a reply that failed: waiting data of the socket, for DropStrayBytes.
    std::string unread;

    Impl(ILineHost& h, TmsLinkOptions o, std::shared_ptr<std::timed_mutex> m)
        : host(h),
          opt(std::move(o)),
          callMutex(m ? std::move(m) : ProcessCallMutex()),
          reader(opt.readAheadBuffers, std::max<std::size_t>(opt.receiveChunk, 1) *
                                           TmsLinkOptions::kReadAheadChunkFactor),
          decipherWorker(opt.decipherRunBytes) {
        if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw CWSocketException(errno, "pipe: " + SystemErrorText(errno));
        chunk.resize(std::max<std::size_t>(opt.receiveChunk, 1));
        pipelineDepth =
            std::clamp<std::size_t>(opt.pipelineDepth, 1, TmsLinkOptions::kMaxPipelineDepth);
    }
    ~Impl() {
        ::close(stopPipe[0]);
        ::close(stopPipe[1]);
    }

    // The call mutex, unless this thread is inside a call already (a host callback).
    std::unique_lock<std::timed_mutex> LockCall() {
        if (callOwner.load() == std::this_thread::get_id()) return {};
        ++waiters;
        std::unique_lock<std::timed_mutex> lock(*callMutex);
        --waiters;
        return lock;
    }

    // The call mutex within `wait`, counted as a waiter meanwhile.
    bool TryLockCall(std::unique_lock<std::timed_mutex>& lock, std::chrono::milliseconds wait) {
        ++waiters;
        // try_lock_until on the system clock maps to pthread_mutex_timedlock, which the thread
        // sanitizer understands; try_lock_for takes a lock it cannot see on this toolchain.
        const bool got = lock.try_lock_until(std::chrono::system_clock::now() + wait);
        --waiters;
        return got;
    }

    enum class ReplyEnd { Positive, Negative, Failed };
    ReplyEnd ReadReply(std::string& reply, std::string* carry, ReplyKind* kindOut);
    bool SendCommands(const std::vector<std::string>& commands, std::size_t from, std::size_t to,
                      bool dropStray);

    void SetSocket(CWSocket s) {
        unread.clear();
        socket = std::move(s);
        connected = socket.IsCreated();
    }

    void SetFailure(LinkFailureKind kind, std::string text) {
        TraceF("LINK FAILURE %s: %s", LinkFailureKindName(kind), text.c_str());
        std::lock_guard lock(failureMutex);
        lastFailure = {kind, std::move(text)};
    }
    // "reply to "grps4"", or "greeting" for the empty line of ConnectToServer.
    std::string ReplyWhat() const {
        return callWord.empty() ? "greeting" : "reply to \"" + callWord + "\"";
    }
    std::string ReplyName() const { return "the " + ReplyWhat(); }

    // Bytes that arrived after the previous reply are not this command's reply.
    // False when they do not end: a server that streams without being asked would otherwise
    // hold the call here for ever.
    bool DropStrayBytes() {
        const std::size_t limit = opt.maxStrayBytes;
        std::size_t total = unread.size();
        std::string preview = unread.substr(0, 64);
        unread.clear();
        for (;;) {
            if (total > limit) break;
            std::size_t n = socket.ReceiveNoWait(chunk.data(), chunk.size());
            if (n == 0) break;
            if (preview.size() < 64) preview.append(chunk.data(), std::min<std::size_t>(n, 64));
            total += n;
            if (total > limit) break;
        }
        if (total > 0)
            TraceF("WARNING : %zu stray bytes before the command dropped: %s", total,
                   WithoutCrLf(FromWire(preview.substr(0, 64))).c_str());
        return total <= limit;
    }
};

CTmsLink::CTmsLink(ILineHost& host, TmsLinkOptions options,
                   std::shared_ptr<std::timed_mutex> callMutex)
    : impl_(std::make_unique<Impl>(host, std::move(options), std::move(callMutex))) {}

CTmsLink::~CTmsLink() {
    auto lock = impl_->LockCall();
    impl_->SetSocket(CWSocket{});
}

bool CTmsLink::MakeTMSCall(const std::string& command, std::string& reply) {
    // The masked copy is only for trace lines; skip it when nothing is traced.
    const std::string shown = TraceEnabled() ? Shown(command) : std::string();
    TraceF("MakeTMSCall called with cmd=%s", shown.c_str());
    reply.clear();
    if (command.empty()) {
        TraceF("ERROR: CTorvinConnectionThread::MakeTMSCall - empty command");
        return false;
    }
    std::unique_lock<std::timed_mutex> lock(*impl_->callMutex, std::defer_lock);
    if (!impl_->TryLockCall(lock, impl_->opt.mutexWait)) {
        AppendDebugFileLine(impl_->opt.debugFileName,
                            "Unable to make a TMS call. Could not get mutex: 258\r\n");
        impl_->SetFailure(
            LinkFailureKind::CallLockBusy,
            "another server call held the line for more than " + Seconds(impl_->opt.mutexWait));
        return false;
    }
    impl_->callOwner = std::this_thread::get_id();
    impl_->callWord = CommandWord(command);
    if (g_networkBusy.exchange(true))
        TraceF("ERROR: network already busy.  Call %s", shown.c_str());
    bool result = false;
    try {
        TraceF("calling Send (%s)", shown.c_str());
        if (!Send(command)) {
            TraceF("ERROR: Send (%s) returned FALSE", shown.c_str());
        } else {
            TraceF("calling Receive (%s)", shown.c_str());
            result = Receive(reply);
            if (!result) TraceF("ERROR: Receive (%s) returned FALSE", shown.c_str());
        }
    } catch (...) {
        TraceF("ERROR: got exception with cmd = %s", shown.c_str());
        impl_->SetFailure(LinkFailureKind::ReceiveFailed,
                          "unexpected error during the call \"" + impl_->callWord + "\"");
        result = false;
    }
    g_networkBusy = false;
    impl_->callOwner = std::thread::id{};
    return result;
}

bool CTmsLink::Send(const std::string& command) {
    return impl_->SendCommands({command}, 0, 1, true);
}

bool CTmsLink::Impl::SendCommands(const std::vector<std::string>& commands, std::size_t from,
                                  std::size_t to, bool dropStray) {
    Impl& d = *this;
    if (!d.socket.IsCreated()) {
        TraceF("ERROR: CTorvinConnectionThread::Send - unable to create socket");
        d.SetFailure(LinkFailureKind::NotConnected,
                     "not connected to the server (\"" + d.callWord + "\" not sent)");
        return false;
    }
    try {
        // While replies are outstanding, waiting bytes are their replies, not stray.
        if (dropStray && !d.DropStrayBytes()) {
            d.SetFailure(
                LinkFailureKind::ReceiveFailed,
                "the server keeps sending data nobody asked for (\"" + d.callWord + "\" not sent)");
            d.host.RecoverFromTMSError();
            return false;
        }
        std::string wire;
        for (std::size_t i = from; i < to; ++i) {
            std::string one = ToWire(commands[i]);
            if (one.size() > d.opt.maxCommandBytes)
                d.host.ShowOversizedCommandWarning(one.size(), d.opt.maxCommandBytes);
            if (from + 1 == to)
                wire = std::move(one);
            else
                wire += one;
        }
        // One send normally takes it all; a short send (a signal) must not leave half a
        // command on the line.
        for (std::size_t sent = 0; sent < wire.size();)
            sent += d.socket.Send(wire.data() + sent, wire.size() - sent);
        return true;
    } catch (const CWSocketException& e) {
        TraceF("ERROR: SEND exception: %s", e.what());
        if (e.Code() == EPIPE || e.Code() == ECONNRESET || e.Code() == 0)
            d.SetFailure(LinkFailureKind::PeerClosed,
                         "the server closed the connection (\"" + d.callWord + "\" not sent)");
        else
            d.SetFailure(LinkFailureKind::SendFailed,
                         "cannot send \"" + d.callWord + "\": " + e.ErrorText());
        d.host.RecoverFromTMSError();
        return false;
    }
}

bool CTmsLink::Receive(std::string& reply) {
    return impl_->ReadReply(reply, nullptr, nullptr) == Impl::ReplyEnd::Positive;
}

CTmsLink::Impl::ReplyEnd CTmsLink::Impl::ReadReply(std::string& reply, std::string* carry,
                                                   ReplyKind* kindOut) {
    Impl& d = *this;
    reply.clear();
    if (kindOut) *kindOut = ReplyKind::Undecided;
    if (!d.socket.IsCreated()) {
        TraceF("ERROR: CTorvinConnectionThread::Receive - unable to create socket");
        d.SetFailure(LinkFailureKind::NotConnected, "not connected to the server");
        return ReplyEnd::Failed;
    }
    // One deadline for the whole reply: arriving data does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + d.opt.replyTimeout;
    // The caller's reply string lends its capacity (connection code reuses one string).
    ReplyAssembler assembler(d.opt.maxReplyBytes, std::move(reply), d.opt.maxStatusLineBytes);
    // Bytes the reader holds once the reply ends or fails: after the reply they are fed as the
    // bytes that follow it; after a failure they wait as the socket's data would have.
    bool readAhead = false;
    std::size_t receivedHere = 0;  // bytes of this reply received on this thread
    auto endReadAhead = [&](bool complete) {
        if (!readAhead) return;
        readAhead = false;
        d.reader.Pause();
        std::string_view bytes;
        while (d.reader.TakeReady(bytes)) {
            if (complete)
                assembler.Feed(bytes);
            else
                d.unread.append(bytes);
            d.reader.Release();
        }
    };
    // On a failure the caller gets the start of what was read; the buffer, however large it
    // grew, goes with the assembler.
    static_assert(ReplyAssembler::kReceivedKept >= kFailedReplyKept);
    auto fail = [&](LinkFailureKind kind, std::string text) {
        endReadAhead(false);
        reply = FailedReplyText(assembler.Received(), kFailedReplyKept);
        d.SetFailure(kind, std::move(text));
        return ReplyEnd::Failed;
    };
    // An enciphered body is deciphered piece by piece while the rest is on its way.
    assembler.DecipherWith(d.cipherOn && d.cipher ? &*d.cipher : nullptr,
                           d.opt.decipherRunBytes > 0 ? &d.decipherWorker : nullptr);
    assembler.CheckRecordCount(true);
    if (carry) {
        // Bytes that came after the previous reply of a batch begin this one.
        assembler.KeepFollowing(true);
        if (!carry->empty()) assembler.Feed(std::exchange(*carry, {}));
    }
    bool kindTraced = false;
    for (;;) {
        if (!kindTraced && assembler.Kind() != ReplyKind::Undecided) {
            kindTraced = true;
            if (const char* t = KindTrace(assembler.Kind())) TraceF("%s", t);
        }
        if (assembler.GetStatus() == ReplyAssembler::Status::Failed) {
            TraceF("ERROR : RECV7 - %s", assembler.Error().c_str());
            if (assembler.GetFault() == ReplyAssembler::Fault::Damaged)
                return fail(LinkFailureKind::DamagedReply,
                            d.ReplyName() + " is damaged: " + assembler.Error());
            const bool statusLine =
                assembler.GetFault() == ReplyAssembler::Fault::StatusLineTooLong;
            return fail(LinkFailureKind::ReplyTooLarge,
                        statusLine ? d.ReplyName() + " has a status line longer than " +
                                         std::to_string(d.opt.maxStatusLineBytes) + " bytes"
                                   : d.ReplyName() + " is longer than the limit of " +
                                         std::to_string(d.opt.maxReplyBytes) + " bytes");
        }
        if (assembler.GetStatus() == ReplyAssembler::Status::Complete) break;
        // Stop wins over waiting data, so a stream of chunks cannot delay it.
        if (d.stopped) {
            TraceF("ERROR : RECV3 : Stop Event Fired");
            return fail(LinkFailureKind::Stopped, "stopped while waiting for " + d.ReplyName());
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            TraceF("ERROR : RECV2 : Socket Timeout");
            return fail(LinkFailureKind::TimedOut, "timed out: no complete " + d.ReplyWhat() +
                                                       " within " + Seconds(d.opt.replyTimeout));
        }
        try {
            if (readAhead) {
                std::string_view bytes;
                switch (d.reader.Take(deadline, d.stopped, bytes)) {
                    case SocketReader::Result::Bytes: {
                        // A chunk at a time, as received without the reader; what follows the
                        // chunk a reply fails in waits as the socket's data would have.
                        std::size_t at = 0;
                        for (; at < bytes.size() &&
                               assembler.GetStatus() != ReplyAssembler::Status::Failed;
                             at += d.chunk.size())
                            assembler.Feed(bytes.substr(at, d.chunk.size()));
                        if (at < bytes.size()) d.unread.append(bytes.substr(at));
                        d.reader.Release();
                        break;
                    }
                    case SocketReader::Result::Failed:
                        d.reader.RethrowError();
                    case SocketReader::Result::TimedOut:
                    case SocketReader::Result::Interrupted:
                        break;
                }
                continue;
            }
            // Read what is there first and wait only when nothing is: half the system calls
            // while a large reply streams in.
            std::size_t got = d.socket.ReceiveNoWait(d.chunk.data(), d.chunk.size());
            if (got == 0) {
                pollfd fds[2] = {{d.stopPipe[0], POLLIN, 0}, {d.socket.Handle(), POLLIN, 0}};
                int wait = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
                if (::poll(fds, 2, wait) < 0 && errno != EINTR) {
                    const int err = errno;
                    TraceF("ERROR : RECV4 unknown nSignaledHandle = %d", err);
                    return fail(LinkFailureKind::ReceiveFailed, "network error while waiting for " +
                                                                    d.ReplyName() + ": " +
                                                                    SystemErrorText(err));
                }
                continue;
            }
            assembler.Feed(std::string_view(d.chunk.data(), got));
            receivedHere += got;
            if (d.opt.readAheadBuffers > 0 && receivedHere >= d.opt.readAheadAfterBytes &&
                assembler.DecipheringBody() &&
                assembler.GetStatus() == ReplyAssembler::Status::Incomplete)
                readAhead = d.reader.Start(d.socket);
        } catch (const CWSocketException& e) {
            if (e.Code() == 0 || e.Code() == ECONNRESET) {
                assembler.PeerClosed();
                TraceF("ERROR : RECV1 = %s\nReturned error:%s", e.what(),
                       e.Code() == 0 ? assembler.Error().c_str() : e.ErrorText().c_str());
                return fail(LinkFailureKind::PeerClosed,
                            "the server closed the connection before the end of " + d.ReplyName());
            }
            TraceF("ERROR : RECV1 = %s\nReturned error:%s", e.what(), e.ErrorText().c_str());
            return fail(LinkFailureKind::ReceiveFailed,
                        "network error while receiving " + d.ReplyName() + ": " + e.ErrorText());
        } catch (...) {
            // Looping on after an unknown failure could spin until the time-out.
            TraceF("ERROR : Unrecognized exception occured while attempting to receive data");
            return fail(LinkFailureKind::ReceiveFailed,
                        "unexpected error while receiving " + d.ReplyName());
        }
    }
    endReadAhead(true);
    if (carry)
        *carry = assembler.TakeFollowing();
    else if (assembler.StrayBytes() > 0)
        TraceF("WARNING : %zu stray bytes after the reply dropped: %s", assembler.StrayBytes(),
               WithoutCrLf(FromWire(assembler.StrayPreview())).c_str());
    if (kindOut) *kindOut = assembler.Kind();

    const bool badBody = assembler.Deciphering() == DecipherResult::BadBody;
    reply = assembler.KnownAscii() ? assembler.TakeReply() : FromWireMove(assembler.TakeReply());
    if (badBody) {
        TraceF("ERROR : RECV6 - enciphered body is not valid Base64, status = %s", reply.c_str());
        d.SetFailure(LinkFailureKind::Undecipherable,
                     d.ReplyName() + " could not be deciphered (its body is not Base64)");
        return ReplyEnd::Failed;
    }
    if (reply.find("+OK") != std::string::npos) return ReplyEnd::Positive;
    if (reply.find("+ ") != std::string::npos) return ReplyEnd::Positive;
    TraceF("ERROR : RECV5 - did not find 'OK', string = %s", reply.c_str());
    d.SetFailure(LinkFailureKind::Negative,
                 "the server refused \"" + d.callWord +
                     "\": " + reply.substr(0, std::min<std::size_t>(reply.size(), 512)));
    return ReplyEnd::Negative;
}

bool CTmsLink::MakeTMSCalls(const std::vector<std::string>& commands,
                            std::vector<TmsCallResult>& results, ReplyShape shape) {
    results.assign(commands.size(), TmsCallResult{});
    const std::size_t depth = PipelineDepth();
    if (depth == 1 || commands.size() == 1) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            TmsCallResult& r = results[i];
            r.positive = MakeTMSCall(commands[i], r.reply);
            // The server answered, but "no": the next command still gets its turn.
            r.answered = r.positive ||
                         (!commands[i].empty() && LastFailure().kind == LinkFailureKind::Negative);
            if (!r.answered) return false;
        }
        return true;
    }
    return CallsPipelined(commands, results, shape);
}

namespace {

// Whether a reply can belong to a request that expects `shape`.
bool Fits(ReplyShape shape, ReplyKind kind, bool positive) {
    switch (shape) {
        case ReplyShape::Any:
            return true;
        case ReplyShape::Records:
            return kind == ReplyKind::MultiRecord || kind == ReplyKind::ZeroRecords ||
                   kind == ReplyKind::NoRecords || !positive;
    }
    return false;
}

// Exactly one line with its line end: anything else would shift every later reply.
bool IsOneLine(const std::string& command) {
    return !command.empty() && command.back() == '\n' && command.find('\n') == command.size() - 1;
}

}  // namespace

bool CTmsLink::CallsPipelined(const std::vector<std::string>& commands,
                              std::vector<TmsCallResult>& results, ReplyShape shape) {
    Impl& d = *impl_;
    const std::size_t n = commands.size();
    const std::size_t depth = PipelineDepth();
    TraceF("MakeTMSCalls called with %zu commands, depth %zu", n, depth);
    for (const std::string& c : commands) {
        if (!IsOneLine(c)) {
            TraceF("ERROR: CTorvinConnectionThread::MakeTMSCalls - not one command line: %s",
                   Shown(c).c_str());
            return false;
        }
    }
    std::unique_lock<std::timed_mutex> lock(*d.callMutex, std::defer_lock);
    if (!d.TryLockCall(lock, d.opt.mutexWait)) {
        AppendDebugFileLine(d.opt.debugFileName,
                            "Unable to make a TMS call. Could not get mutex: 258\r\n");
        d.SetFailure(LinkFailureKind::CallLockBusy,
                     "another server call held the line for more than " + Seconds(d.opt.mutexWait));
        return false;
    }
    auto enter = [&] {
        d.callOwner = std::this_thread::get_id();
        if (g_networkBusy.exchange(true)) TraceF("ERROR: network already busy.  Call batch");
    };
    auto leave = [&] {
        g_networkBusy = false;
        d.callOwner = std::thread::id{};
    };
    enter();

    // Sent while an earlier reply was still outstanding.
    std::vector<bool> pipelined(n, false);
    std::size_t sent = 0, read = 0, readSinceLock = 0, outstandingBytes = 0;
    std::string carry;  // bytes received after the last reply read
    bool ok = true;
    bool locked = true;
    try {
        while (read < n) {
            const bool someoneWaits = d.waiters.load() > 0 && readSinceLock > 0;
            if (someoneWaits && sent == read) {
                // Nothing outstanding: let the waiting caller make its call now. Bytes left
                // over belong to no command (single calls drop them as stray).
                if (!carry.empty())
                    TraceF("WARNING : %zu stray bytes after the batch's replies dropped",
                           carry.size());
                carry.clear();
                leave();
                lock.unlock();
                locked = false;
                const int seen = d.waiters.load();
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                // It counts itself out once it holds the mutex.
                while (d.waiters.load() >= seen && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                // It holds the line for at most one call.
                if (!d.TryLockCall(lock, d.opt.mutexWait + d.opt.replyTimeout)) {
                    d.SetFailure(LinkFailureKind::CallLockBusy,
                                 "another server call held the line for more than " +
                                     Seconds(d.opt.mutexWait + d.opt.replyTimeout));
                    ok = false;
                    break;
                }
                locked = true;
                readSinceLock = 0;
                enter();
                continue;
            }
            if (!someoneWaits) {
                // The commands outstanding stay within the byte bound, whatever the depth.
                std::size_t end = sent;
                while (end < n && end < read + depth &&
                       (end == read ||
                        outstandingBytes + commands[end].size() <= d.opt.maxPipelinedBytes))
                    outstandingBytes += commands[end++].size();
                if (sent < end) {
                    d.callWord = CommandWord(commands[sent]);
                    if (TraceEnabled())
                        for (std::size_t i = sent; i < end; ++i)
                            TraceF("calling Send (%s)", Shown(commands[i]).c_str());
                    if (!d.SendCommands(commands, sent, end, sent == read)) {
                        // Closed with pipelined requests unanswered: as good as a close
                        // while reading their replies.
                        if (LastFailure().kind == LinkFailureKind::PeerClosed &&
                            std::find(pipelined.begin() + read, pipelined.begin() + sent, true) !=
                                pipelined.begin() + sent)
                            d.SetFailure(
                                LinkFailureKind::NotPipelined,
                                "the server does not answer pipelined requests in order (" +
                                    LastFailure().text + ")");
                        ok = false;
                        break;
                    }
                    for (std::size_t i = sent; i < end; ++i) pipelined[i] = i > read;
                    sent = end;
                }
            }
            TmsCallResult& r = results[read];
            d.callWord = CommandWord(commands[read]);
            ReplyKind kind = ReplyKind::Undecided;
            const Impl::ReplyEnd e = d.ReadReply(r.reply, &carry, &kind);
            if (e == Impl::ReplyEnd::Failed) {
                const LinkFailureKind k = LastFailure().kind;
                if (pipelined[read] &&
                    (k == LinkFailureKind::TimedOut || k == LinkFailureKind::PeerClosed))
                    d.SetFailure(LinkFailureKind::NotPipelined,
                                 "the server does not answer pipelined requests in order (" +
                                     LastFailure().text + ")");
                ok = false;
                break;
            }
            const bool positive = e == Impl::ReplyEnd::Positive;
            if (!Fits(shape, kind, positive)) {
                d.SetFailure(
                    LinkFailureKind::NotPipelined,
                    "the server does not answer pipelined requests in order (" + d.ReplyName() +
                        " is not a record list: " + WithoutCrLf(r.reply.substr(0, 64)) + ")");
                r.reply.clear();
                ok = false;
                break;
            }
            r.answered = true;
            r.positive = positive;
            outstandingBytes -= commands[read].size();
            ++read;
            ++readSinceLock;
        }
    } catch (...) {
        TraceF("ERROR: got exception with a batch of %zu commands", n);
        d.SetFailure(LinkFailureKind::ReceiveFailed,
                     "unexpected error during the call \"" + d.callWord + "\"");
        ok = false;
    }
    if (!ok) {
        // A command the server dropped shifts every later reply, and the failure that shows
        // it may come late or be hidden by another: only a reply to a command sent with nothing
        // outstanding is surely its own.
        for (std::size_t i = 0; i < n; ++i) {
            if (pipelined[i]) results[i] = TmsCallResult{};
        }
        // Replies still on their way, or the rest of a reply that failed, would be taken for
        // later commands' replies.
        if (locked) {
            TraceF("ERROR: batch failed at command %zu of %zu: closing the connection", read + 1,
                   n);
            d.SetSocket(CWSocket{});
        }
    }
    if (locked) leave();
    return ok;
}

void CTmsLink::SetPipelineDepth(std::size_t depth) {
    impl_->pipelineDepth = std::clamp<std::size_t>(depth, 1, TmsLinkOptions::kMaxPipelineDepth);
}

std::size_t CTmsLink::PipelineDepth() const {
    return impl_->pipelineDepth;
}

bool CTmsLink::ConnectToServer(const std::string& host, int port, const std::string& localAddress) {
    TraceF("CONN : %s %d", host.c_str(), port);
    const std::string where = host + ":" + std::to_string(port);
    CWSocket s;
    try {
        s.Create();
        s.Connect(host, port, localAddress, impl_->opt.connectTimeout);
    } catch (const CWSocketException& e) {
        TraceF("CONN : %s", e.what());
        CloseSocket();
        impl_->SetFailure(LinkFailureKind::ConnectFailed,
                          "cannot connect to " + where + ": " +
                              (e.Code() != 0 ? e.ErrorText() : std::string(e.what())));
        impl_->host.OnConnectFailed();
        return false;
    }
    {
        auto lock = impl_->LockCall();
        impl_->SetSocket(std::move(s));
    }
    std::string greeting;
    if (MakeTMSCall("\r\n", greeting)) return true;
    CloseSocket();
    // The TCP connection was made: say what went wrong with the greeting instead.
    const LinkFailure f = LastFailure();
    switch (f.kind) {
        case LinkFailureKind::TimedOut:
            impl_->SetFailure(LinkFailureKind::NoGreeting, "connected to " + where +
                                                               ", but no greeting came within " +
                                                               Seconds(impl_->opt.replyTimeout));
            break;
        case LinkFailureKind::PeerClosed:
            impl_->SetFailure(LinkFailureKind::NoGreeting,
                              "connected to " + where +
                                  ", but the server closed the connection before its greeting");
            break;
        case LinkFailureKind::Negative:
            impl_->SetFailure(LinkFailureKind::GreetingRefused,
                              "the server at " + where + " refused the session: " +
                                  greeting.substr(0, std::min<std::size_t>(greeting.size(), 512)));
            break;
        default:
            break;
    }
    return false;
}

void CTmsLink::CloseSocket() {
    auto lock = impl_->LockCall();
    impl_->SetSocket(CWSocket{});
}

bool CTmsLink::IsConnected() const {
    return impl_->connected;
}

void CTmsLink::SetReplyKey(const std::string& password) {
    const Md5Digest key = Md5(ToWire(password));
    Blowfish cipher(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    auto lock = impl_->LockCall();
    impl_->cipher = std::move(cipher);
    impl_->cipherOn = true;
}

bool CTmsLink::ReplyCipherOn() const {
    return impl_->cipherOn;
}

void CTmsLink::Stop() {
    impl_->stopped = true;
    char c = 1;
    // A full pipe already holds the signal.
    (void)!::write(impl_->stopPipe[1], &c, 1);
    impl_->reader.Interrupt();
}

void CTmsLink::ResetStop() {
    impl_->stopped = false;
    char buf[64];
    while (::read(impl_->stopPipe[0], buf, sizeof buf) > 0) {
    }
}

bool CTmsLink::NetworkBusy() const {
    return g_networkBusy;
}

LinkFailure CTmsLink::LastFailure() const {
    std::lock_guard lock(impl_->failureMutex);
    return impl_->lastFailure;
}

void CTmsLink::ClearLastFailure() {
    std::lock_guard lock(impl_->failureMutex);
    impl_->lastFailure = {};
}

}  // namespace torvin
