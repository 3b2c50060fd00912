/*
 * Runs a line-based TCP test server on a single poll loop. Sessions pass each line to the engine
 * and queue the reply as timed segments that are written once due. Faults set over a loopback
 * control channel can delay, chunk, truncate, corrupt or cut replies, close sessions, or close the
 * listening port for a while. Fields shared with other threads (faults, audit window, refusal
 * deadline, web data) are guarded by mu_, and Stop wakes the loop through a self-pipe. Listen
 * binds the sockets and fixes the port before Run's loop; each turn of the loop accepts
 * connections, reads and serves lines, writes due replies, enforces queue bounds, closes dead
 * connections and ticks the engine once a second.
 */
#include "sim/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sstream>

#include "sim/web.h"

namespace torvin::sim {

namespace {

// Input read and commands served for one session in one turn of the loop: a client that floods
// cannot keep the loop from the others (and the control channel). Unserved lines wait for the
// next turn, and the session is not read while they wait.
constexpr std::size_t kReadPerTurn = 64 * 1024;
// After eight lines, the rest of a session's input waits and its socket is not read. The unread
// bytes stay in the kernel, which pushes back on a flooding client.
constexpr int kLinesPerTurn = 8;
// Once what the sessions hold (queued replies, input buffers) has shrunk this much from its peak,
// the memory freed is handed back to the system (at most once a second).
constexpr std::size_t kTrimAfterBytes = 4 * 1024 * 1024;

// Every socket here is non-blocking, so a single accept, recv or send never stalls the loop.
void SetNonBlocking(int fd) {
    int fl = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Empty items are skipped and the set removes duplicates, so "a,,b,a" yields {a, b}.
std::set<std::string> SplitList(const std::string& v) {
    std::set<std::string> out;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) out.insert(item);
    return out;
}

// Control bytes and DEL become '?', so each audited line stays on one line of the log. Bytes of
// 128 and above are kept.
std::string Printable(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return out;
}

// Returns the listening descriptor, or -1 with error filled in. Only IPv4 text addresses are
// accepted. SO_REUSEADDR lets the port be bound again after a refusal or restart even while old
// connections linger.
int OpenTcp(const std::string& bind, int port, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, bind.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + bind;
        ::close(fd);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 64) < 0) {
        error =
            "cannot listen on " + bind + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    SetNonBlocking(fd);
    return fd;
}

// Reads back the port that was actually bound, which matters when port 0 asked the system to
// choose one.
int BoundPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// `reply` with a NUL byte in the middle of its first record: a multi-record body is deciphered
// with the session's key, changed and enciphered again, so the NUL sits in the plaintext the
// client reads; a one-line reply gets it in the middle of its text. Empty record lists, and
// bodies this server did not write in one line, are left as they are.
std::string WithNul(const Session& s, const std::string& reply) {
    // A reply without a CRLF is returned unchanged.
    const std::size_t headEnd = reply.find("\r\n");
    if (headEnd == std::string::npos) return reply;
    const std::string head = reply.substr(0, headEnd);
    // A record list is a head line that starts with "+OK " and ends with " Records", and is longer
    // than 12 characters.
    const bool records = head.rfind("+OK ", 0) == 0 && head.size() > 12 &&
                         head.compare(head.size() - 8, 8, " Records") == 0;
    if (!records || headEnd + 2 == reply.size()) {
        std::string out = reply;
        // A one-line reply, or a record head with nothing after it, gets the NUL at half the
        // head's length. For "+OK Done\r\n" that is index 4. Index 0 is never overwritten.
        out[std::max<std::size_t>(1, headEnd / 2)] = '\0';
        return out;
    }
    const std::size_t bodyStart = headEnd + 2;
    const std::size_t bodyEnd = reply.find("\r\n", bodyStart);
    if (bodyEnd == std::string::npos) return reply;
    std::string body = reply.substr(bodyStart, bodyEnd - bodyStart);
    std::string plain = body;
    if (s.replyKey) {
        std::optional<std::string> cipher = Base64Decode(body);
        // The decoded body must be a whole number of 8-byte blocks for the ECB key. Otherwise the
        // reply passes through untouched.
        if (!cipher || cipher->empty() || cipher->size() % 8 != 0) return reply;
        plain = *cipher;
        s.replyKey->DecryptEcb(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size());
    }
    // The first record ends at a CRLF, or else at the first NUL, or else at the end of the
    // plaintext.
    std::size_t firstEnd = plain.find("\r\n");
    if (firstEnd == std::string::npos) firstEnd = plain.find('\0');
    if (firstEnd == std::string::npos) firstEnd = plain.size();
    plain[std::max<std::size_t>(1, firstEnd / 2)] = '\0';
    if (s.replyKey) {
        // Overwriting one byte keeps the length unchanged, so the block alignment still holds when
        // the body is enciphered and encoded again.
        s.replyKey->EncryptEcb(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size());
        body = Base64Encode(plain);
    } else {
        body = plain;
    }
    return reply.substr(0, bodyStart) + body + reply.substr(bodyEnd);
}

}  // namespace

// ---- faults ----

bool Faults::Any() const {
    // A negative dripMs means drip is off. chunkDelayMs and once are left out here because they
    // only act together with other faults.
    return chunk || delaySeconds > 0 || dropAfter || !dropIn.empty() || !dropBefore.empty() ||
           !closeAfter.empty() || !err.empty() || !malformed.empty() || !extra.empty() ||
           !nul.empty() || !restart.empty() || dripMs >= 0 || noPipelining;
}

// Items are joined with spaces in name=value form, and lists with commas. "none" means nothing is
// set.
std::string Faults::Describe() const {
    std::string s;
    auto add = [&](const std::string& x) { s += (s.empty() ? "" : " ") + x; };
    auto list = [](const std::set<std::string>& l) {
        std::string r;
        for (auto& x : l) r += (r.empty() ? "" : ",") + x;
        return r;
    };
    if (chunk) add("chunk=" + std::to_string(chunk));
    if (chunkDelayMs) add("chunk-delay=" + std::to_string(chunkDelayMs));
    if (delaySeconds > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "delay=%g", delaySeconds);
        add(buf + (delayCommand.empty() ? "" : "@" + delayCommand));
    }
    if (dropAfter) add("drop-after=" + std::to_string(dropAfter));
    if (!dropIn.empty()) add("drop-in=" + list(dropIn));
    if (!dropBefore.empty()) add("drop-before=" + list(dropBefore));
    if (!closeAfter.empty()) add("close-after=" + list(closeAfter));
    if (!err.empty()) add("err=" + list(err));
    if (!malformed.empty()) add("malformed=" + list(malformed));
    if (!extra.empty()) add("extra=" + list(extra));
    if (!nul.empty()) add("nul=" + list(nul));
    if (!restart.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "restart-down=%g", restartDown);
        add("restart=" + list(restart) + " " + buf);
    }
    if (dripMs >= 0) add("drip=" + std::to_string(dripMs));
    if (noPipelining) add("no-pipelining=1");
    if (once) add("once=1");
    return s.empty() ? "none" : s;
}

// The items are parsed into a copy, and out changes only if every item is valid, so a bad item
// leaves the current faults intact. List faults are added to what is already set; scalar faults
// replace it. refuse is handed back separately and only when positive. For example, "chunk=10
// err=LIST,STAT" sets the chunk size and adds two commands to err.
bool ParseFaults(const std::string& items, Faults& out, double& refuseSeconds, std::string& error) {
    Faults f = out;
    double refuse = 0;
    std::stringstream ss(items);
    std::string item;
    // The whole value must parse as a number within [lo, hi]. Fractions are later cut down by the
    // integer casts, so chunk=1.5 becomes 1.
    auto num = [&](const std::string& v, double lo, double hi, double& x) {
        char* end = nullptr;
        x = std::strtod(v.c_str(), &end);
        return !v.empty() && end && *end == '\0' && x >= lo && x <= hi;
    };
    while (ss >> item) {
        std::size_t eq = item.find('=');
        // An item with no '=', or with nothing after it, is rejected.
        if (eq == std::string::npos || eq + 1 == item.size()) {
            error = "fault item \"" + item + "\" needs a value (name=value)";
            return false;
        }
        std::string name = item.substr(0, eq), v = item.substr(eq + 1);
        double x = 0;
        if (name == "chunk" && num(v, 1, 1 << 20, x))
            f.chunk = static_cast<std::size_t>(x);
        else if (name == "chunk-delay" && num(v, 0, 60000, x))
            f.chunkDelayMs = static_cast<int>(x);
        else if (name == "delay") {
            // "2@RETR" delays only RETR by two seconds. A bare "2" clears delayCommand, so the
            // delay applies to every command.
            std::size_t at = v.find('@');
            if (!num(v.substr(0, at), 0, 3600, x)) {
                error = "delay needs seconds (0 to 3600), optionally @command";
                return false;
            }
            f.delaySeconds = x;
            f.delayCommand = at == std::string::npos ? "" : v.substr(at + 1);
        } else if (name == "drop-after" && num(v, 1, 1e9, x))
            f.dropAfter = static_cast<int>(x);
        else if (name == "drop-in")
            f.dropIn.merge(SplitList(v));
        else if (name == "drop-before")
            f.dropBefore.merge(SplitList(v));
        else if (name == "close-after")
            f.closeAfter.merge(SplitList(v));
        else if (name == "err")
            f.err.merge(SplitList(v));
        else if (name == "malformed")
            f.malformed.merge(SplitList(v));
        else if (name == "extra")
            f.extra.merge(SplitList(v));
        else if (name == "nul")
            f.nul.merge(SplitList(v));
        else if (name == "restart")
            f.restart.merge(SplitList(v));
        else if (name == "restart-down" && num(v, 0.05, 3600, x))
            f.restartDown = x;
        else if (name == "drip" && num(v, 0, 60000, x))
            f.dripMs = static_cast<int>(x);
        else if (name == "once" && (v == "0" || v == "1"))
            f.once = v == "1";
        else if (name == "no-pipelining" && (v == "0" || v == "1"))
            f.noPipelining = v == "1";
        else if (name == "refuse" && num(v, 0, 3600, x))
            refuse = x;
        else {
            error = "unknown fault or bad value: \"" + item +
                    "\" (chunk=N chunk-delay=MS delay=S[@CMD] drop-after=N drop-in=CMD "
                    "drop-before=CMD close-after=CMD once=0|1 err=CMD "
                    "malformed=CMD extra=CMD nul=CMD restart=CMD restart-down=S drip=MS "
                    "no-pipelining=0|1 refuse=S)";
            return false;
        }
    }
    out = f;
    if (refuse > 0) refuseSeconds = refuse;
    return true;
}

// Any one of these active makes the HTTP side misbehave.
bool WebFaults::Any() const {
    return http.status || http.authChallenges || http.omitContentLength || http.shortBody ||
           http.bodyDelayMs || unavailable;
}

std::string WebFaults::Describe() const {
    std::string s;
    auto add = [&](const std::string& x) { s += (s.empty() ? "" : " ") + x; };
    if (http.status) add("status=" + std::to_string(http.status));
    if (http.authChallenges) add("auth=" + std::to_string(http.authChallenges));
    if (http.omitContentLength) add("no-length");
    if (http.shortBody) add("short-body");
    if (http.bodyDelayMs) add("slow=" + std::to_string(http.bodyDelayMs));
    if (unavailable) add("unavailable");
    return s.empty() ? "none" : s;
}

// Works on a copy, like ParseFaults. "clear" resets everything parsed so far and later items still
// apply, so "clear status=503" leaves only the status. status must be 0 (off) or between 100 and
// 599.
bool ParseWebFaults(const std::string& items, WebFaults& out, std::string& error) {
    WebFaults f = out;
    std::stringstream ss(items);
    std::string item;
    auto num = [](const std::string& v, long lo, long hi, int& x) {
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || n < lo || n > hi) return false;
        x = static_cast<int>(n);
        return true;
    };
    while (ss >> item) {
        std::size_t eq = item.find('=');
        std::string name = item.substr(0, eq);
        std::string v = eq == std::string::npos ? "" : item.substr(eq + 1);
        bool ok = true;
        if (name == "status" && eq != std::string::npos)
            ok = num(v, 0, 599, f.http.status) && (f.http.status == 0 || f.http.status >= 100);
        else if (name == "auth" && eq != std::string::npos)
            ok = num(v, 0, 1000000, f.http.authChallenges);
        else if (name == "slow" && eq != std::string::npos)
            ok = num(v, 0, 600000, f.http.bodyDelayMs);
        else if (item == "no-length")
            f.http.omitContentLength = true;
        else if (item == "short-body")
            f.http.shortBody = true;
        else if (item == "unavailable")
            f.unavailable = true;
        else if (item == "clear")
            f = WebFaults{};
        else
            ok = false;
        if (!ok) {
            error = "unknown HTTP fault or bad value: \"" + item +
                    "\" (status=N auth=N no-length short-body slow=MS unavailable clear)";
            return false;
        }
    }
    out = f;
    return true;
}

// ---- connections ----

struct Server::Segment {
    // Unsent bytes of one reply or piece. A partial send leaves the rest here.
    std::string bytes;
    // The earliest time the segment may be sent. Segments queue in nondecreasing order of this
    // time.
    Clock::time_point at;
    // The session ends once every byte of this segment has been sent.
    bool closeAfter = false;
    bool paced = false;  // a piece of a chunked or dripped reply: one write each
};

struct Server::Conn {
    // control marks a control-channel connection. Those take no part in the session counts, the
    // queue totals or the login rules.
    int fd = -1;
    bool control = false;
    Clock::time_point connected = Clock::now();
    Session session;
    // Bytes received but not yet split into lines.
    std::string in;
    bool discarding = false;  // inside an overlong line: skip to its end
    bool pending = false;     // whole lines in `in` wait for the next turn
    std::deque<Segment> out;
    // Bytes held in out. For sessions the same amount is also counted in queuedTotal_.
    std::size_t queued = 0;
    bool closing = false;  // close once `out` is empty
    // A dead connection is closed and removed at the end of the current turn of the loop.
    bool dead = false;
};

// The pipe lets Stop, called from another thread, wake poll. If pipe fails, the descriptors stay
// unset and Stop takes effect when poll next times out. A refusal period given in the options
// starts counting now, not from Listen.
Server::Server(Engine& engine, ServerOptions options) : engine_(engine), opt_(std::move(options)) {
    faults_ = opt_.faults;
    int p[2];
    if (pipe(p) == 0) {
        wakeRead_ = p[0];
        wakeWrite_ = p[1];
        SetNonBlocking(wakeRead_);
        SetNonBlocking(wakeWrite_);
    }
    if (!opt_.auditFile.empty()) auditFile_ = std::fopen(opt_.auditFile.c_str(), "a");
    if (opt_.refuseSeconds > 0)
        refuseUntil_ = Clock::now() +
                       std::chrono::milliseconds(static_cast<long long>(opt_.refuseSeconds * 1000));
}

Server::~Server() {
    for (auto& c : conns_)
        if (c->fd >= 0) ::close(c->fd);
    if (listenFd_ >= 0) ::close(listenFd_);
    if (controlFd_ >= 0) ::close(controlFd_);
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
    if (auditFile_) std::fclose(auditFile_);
}

// After a refusal period the loop reopens the port first bound; port_ itself is set once, by
// Listen() before the loop runs, because Port() is read from other threads.
bool Server::OpenListener(std::string& error) {
    // Before Listen fixes port_, it is 0 and the configured port is used. After that, a reopen
    // always asks for the same port.
    listenFd_ = OpenTcp(opt_.bind, port_ ? port_ : opt_.port, error);
    return listenFd_ >= 0;
}

// The audit file was opened in the constructor, so a failure to open it is only reported here. The
// HTTP side is created only once.
bool Server::Listen(std::string& error) {
    if (!opt_.auditFile.empty() && !auditFile_) {
        error = "cannot open the audit file " + opt_.auditFile + ": " + std::strerror(errno);
        return false;
    }
    if (!OpenListener(error)) return false;
    port_ = BoundPort(listenFd_);
    if (opt_.controlPort >= 0) {
        // The control channel changes the server's behaviour: loopback only.
        controlFd_ = OpenTcp("127.0.0.1", opt_.controlPort, error);
        if (controlFd_ < 0) return false;
        controlPort_ = BoundPort(controlFd_);
    }
    if (opt_.httpPort >= 0 && !http_) {
        webFaults_ = opt_.webFaults;
        http_ = std::make_unique<SimHttpServer>(SimWebData{}, webFaults_.http);
        RefreshWeb();
        if (!http_->Start(static_cast<std::uint16_t>(opt_.httpPort))) {
            error = "cannot serve HTTP on 127.0.0.1:" + std::to_string(opt_.httpPort) + ": " +
                    http_->Error();
            http_.reset();
            return false;
        }
    }
    // The port is already bound and read back, so Port() is valid even while the start-up refusal
    // keeps the listener closed.
    std::lock_guard lk(mu_);
    if (refuseUntil_ > Clock::now()) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    return true;
}

// The flag alone would only take effect at poll's next timeout. The byte on the pipe makes poll
// return at once.
void Server::Stop() {
    stop_ = true;
    if (wakeWrite_ >= 0) {
        char b = 1;
        [[maybe_unused]] auto n = ::write(wakeWrite_, &b, 1);
    }
}

std::vector<std::string> Server::Audit() const {
    std::lock_guard lk(mu_);
    return audit_.Lines();
}
void Server::ClearAudit() {
    std::lock_guard lk(mu_);
    audit_.Clear();
}
void Server::SetFaults(const Faults& f) {
    std::lock_guard lk(mu_);
    faults_ = f;
}
// The web faults are cleared first. SetWebFaults takes mu_ on its own, before the lock below is
// held. Resetting refuseUntil_ also ends any refusal, so the loop reopens the port on its next
// turn.
void Server::ClearFaults() {
    SetWebFaults(WebFaults{});
    std::lock_guard lk(mu_);
    faults_ = Faults{};
    refuseUntil_ = {};
}
// Pushes the new HTTP faults to the web server and republishes the data, so the unavailable flag
// takes effect at once.
void Server::SetWebFaults(const WebFaults& f) {
    std::lock_guard lk(mu_);
    webFaults_ = f;
    if (!http_) return;
    http_->SetFaults(f.http);
    PublishWeb();
}
WebFaults Server::CurrentWebFaults() const {
    std::lock_guard lk(mu_);
    return webFaults_;
}

// The web data is built outside the lock and then swapped in under it. The minute key skips a
// rebuild when the minute has not changed.
void Server::RefreshWeb() {
    if (!http_) return;
    SimTime now = engine_.Now();
    std::string key = WebKey(now);
    if (key == webKey_) return;  // overlays change by the minute at most
    SimWebData data = BuildWebData(engine_.Inst(), now);
    std::lock_guard lk(mu_);
    web_ = std::move(data);
    webKey_ = key;
    PublishWeb();
}

// The caller holds mu_. A copy is published, so the unavailable fault never overwrites web_, and
// clearing the fault brings back the real data.
void Server::PublishWeb() {
    SimWebData d = web_;
    if (webFaults_.unavailable) d.available = false;
    http_->SetData(std::move(d));
}
Faults Server::CurrentFaults() const {
    std::lock_guard lk(mu_);
    return faults_;
}
// ParseFaults writes faults_ directly, but only when every item is valid. A refuse item starts its
// countdown now.
void Server::AddFaults(const std::string& items, std::string& error, bool& ok) {
    std::lock_guard lk(mu_);
    double refuse = 0;
    ok = ParseFaults(items, faults_, refuse, error);
    if (ok && refuse > 0)
        refuseUntil_ =
            Clock::now() + std::chrono::milliseconds(static_cast<long long>(refuse * 1000));
}
void Server::RefuseFor(double seconds) {
    std::lock_guard lk(mu_);
    refuseUntil_ = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// Secrets are masked before the lock is taken. The in-memory entry and the file line use different
// masking modes.
void Server::Record(int session, const std::string& line) {
    std::string entry = std::to_string(session) + " " + Printable(Engine::MaskSecrets(line));
    std::lock_guard lk(mu_);
    if (auditFile_) {
        // The file outlives the run: a challenge response in it could be replayed against a
        // server that repeats a challenge. The window in memory, read over the loopback control
        // channel, keeps it for tests that check what a client sent.
        const std::string kept =
            std::to_string(session) + " " + Printable(Engine::MaskSecrets(line, true));
        std::fprintf(auditFile_, "%s\n", kept.c_str());
        std::fflush(auditFile_);
    }
    // Only a recent window stays in memory: a client that floods the server, logged in or not,
    // must not grow it without end.
    audit_.Add(entry);
}

// ---- the loop ----

void Server::Run() {
    // Sets the first engine tick one second after the loop starts.
    auto nextTick = Clock::now() + std::chrono::seconds(1);
    while (!stop_) {
        Clock::time_point now = Clock::now();
        // Refusing: the listening socket is closed, so connects are refused by the system.
        {
            std::lock_guard lk(mu_);
            // Closing and reopening happen here under mu_, because the control channel and
            // HandleLine change refuseUntil_ and listenFd_.
            bool refusing = refuseUntil_ > now;
            if (refusing && listenFd_ >= 0) {
                ::close(listenFd_);
                listenFd_ = -1;
            } else if (!refusing && listenFd_ < 0) {
                std::string e;
                OpenListener(e);  // retried on the next turn when the port is still busy
            }
        }
        // poll must wake by the next engine tick or the next login deadline, whichever comes
        // first.
        Clock::time_point wake = std::min(nextTick, CloseLateLogins(now));
        std::vector<pollfd> fds;
        fds.push_back({wakeRead_, POLLIN, 0});
        // After an accept failure from lack of resources, the listeners are left out of poll until
        // the backoff ends.
        bool accepting = acceptPausedUntil_ <= now;
        if (!accepting) wake = std::min(wake, acceptPausedUntil_);
        if (listenFd_ >= 0 && accepting) fds.push_back({listenFd_, POLLIN, 0});
        if (controlFd_ >= 0 && accepting) fds.push_back({controlFd_, POLLIN, 0});
        // Connections start at this index in fds, and their order matches conns_.
        std::size_t firstConn = fds.size();
        {
            std::lock_guard lk(mu_);
            if (refuseUntil_ > now) wake = std::min(wake, refuseUntil_);
        }
        for (auto& c : conns_) {
            // A wake equal to now gives poll a timeout of about one millisecond.
            if (c->pending) wake = now;  // lines wait: no sleeping in poll
            // A closing connection is no longer read, but its queued replies still go out.
            short ev = c->closing ? 0 : POLLIN;
            if (!c->out.empty()) {
                if (c->out.front().at <= now)
                    ev |= POLLOUT;
                else
                    wake = std::min(wake, c->out.front().at);
            }
            fds.push_back({c->fd, ev, 0});
        }
        // The extra millisecond makes up for the truncation of duration_cast, so poll does not
        // wake just before a due time and spin. For example, 250.4 ms becomes 251. The timeout is
        // capped at one second.
        int timeout = static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1));
        int n = ::poll(fds.data(), fds.size(), std::min(timeout, 1000));
        // A signal interruption just starts another turn. Any other poll error ends the loop.
        if (n < 0 && errno != EINTR) break;
        if (stop_) break;
        // Drains every wake byte, so a single Stop cannot keep poll waking.
        if (fds[0].revents & POLLIN) {
            char buf[64];
            while (::read(wakeRead_, buf, sizeof buf) > 0) {
            }
        }
        // Connections accepted below have no entry in fds yet, so they are first polled on the
        // next turn.
        std::size_t count = conns_.size();  // connections accepted below wait for the next turn
        for (std::size_t i = 1; i < firstConn; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            if (fds[i].fd == listenFd_)
                AcceptSessions();
            else if (fds[i].fd == controlFd_)
                AcceptControl();
        }
        for (std::size_t i = 0; i < count; ++i) {
            Conn& c = *conns_[i];
            if (c.dead) continue;  // dropped earlier in this turn
            short re = fds[firstConn + i].revents;
            // Hang-ups and errors go to the read path as well, where a recv result of 0 or an
            // error marks the connection dead.
            if (re & (POLLIN | POLLHUP | POLLERR)) {
                if (c.control)
                    ReadControl(c);
                else
                    ReadSession(c);
            } else if (c.pending) {
                ServeLines(c);
            }
            if (!c.dead && !c.out.empty()) WriteSession(c);
            // A connection with closing set is closed only after everything queued has been sent.
            if (!c.dead && c.closing && c.out.empty()) c.dead = true;
        }
        EnforceQueueBounds();
        // Drop has already subtracted and zeroed c->queued, so the subtraction below cannot count
        // those bytes twice.
        for (auto& c : conns_)
            if (c->dead && c->fd >= 0) {
                ::close(c->fd);
                c->fd = -1;
                if (!c->control) {
                    --sessionCount_;
                    queuedTotal_ -= c->queued;
                }
            }
        std::erase_if(conns_, [](const std::unique_ptr<Conn>& c) { return c->fd < 0; });
        ReturnFreedMemory();
        // The engine ticks at most once a second, and the web overlay is refreshed right after
        // each tick.
        if (Clock::now() >= nextTick) {
            engine_.Tick();
            RefreshWeb();
            nextTick = Clock::now() + std::chrono::seconds(1);
        }
    }
}

// opt_.accept, when set, replaces the system accept call. A success resets the backoff.
int Server::Accept(int listenFd) {
    int fd = opt_.accept ? opt_.accept(listenFd) : ::accept(listenFd, nullptr, nullptr);
    if (fd >= 0) {
        acceptBackoff_ = {};
        return fd;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The connection stays in the backlog and the socket stays readable: wait for
        // descriptors to be freed rather than spin.
        using std::chrono::milliseconds;
        // The backoff doubles but stays between 50 ms and 1 s. From zero it goes 50, 100, 200,
        // 400, 800, then stays at 1000 ms.
        acceptBackoff_ =
            std::clamp<Clock::duration>(acceptBackoff_ * 2, milliseconds(50), milliseconds(1000));
        acceptPausedUntil_ = Clock::now() + acceptBackoff_;
    }
    return -1;
}

// Returns the earliest future login deadline, or time_point::max() when there is none. With a
// 30-second limit, a session that connected at T is closed at T+30 unless it has logged in.
Server::Clock::time_point Server::CloseLateLogins(Clock::time_point now) {
    Clock::time_point next = Clock::time_point::max();
    if (opt_.loginTimeoutSeconds <= 0) return next;
    auto limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(opt_.loginTimeoutSeconds));
    for (auto& c : conns_) {
        if (c->control || c->closing || c->dead || c->session.LoggedIn()) continue;
        Clock::time_point due = c->connected + limit;
        if (due > now) {
            next = std::min(next, due);
            continue;
        }
        Record(c->session.id, "(login timed out)");
        // The notice is queued as the last segment with closeAfter set, so the session closes once
        // it has been sent.
        Queue(*c, "-ERR Login timed out\r\n", now, true);
        c->closing = true;
    }
    return next;
}

// Accepts until the non-blocking listener has nothing left, so a burst is taken in one turn.
void Server::AcceptSessions() {
    static const char kTooMany[] = "-ERR Too many sessions, try again later\r\n";
    for (;;) {
        int fd = Accept(listenFd_);
        if (fd < 0) return;
        // A refused client gets one best-effort line without waiting and is then closed. It is
        // never added as a session.
        if (!MakeRoomForSession()) {
            [[maybe_unused]] auto n =
                ::send(fd, kTooMany, sizeof kTooMany - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        SetNonBlocking(fd);
        int one = 1;
        // TCP_NODELAY sends short replies and paced pieces at once rather than holding them back
        // to be combined.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (opt_.sendBufferBytes > 0)
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &opt_.sendBufferBytes,
                       sizeof opt_.sendBufferBytes);
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        c->session.id = nextSession_++;
        ++sessionCount_;
        conns_.push_back(std::move(c));
    }
}

// Counts sessions that are not closing and, among them, those not logged in. At maxSessions the
// newcomer is refused. At maxUnauthenticated, the oldest waiting session is dropped and the
// newcomer is still accepted. A limit of 0 turns that check off.
bool Server::MakeRoomForSession() {
    int live = 0, waiting = 0;
    Conn* oldest = nullptr;
    for (auto& c : conns_) {
        if (c->control || c->dead || c->closing) continue;
        ++live;
        if (c->session.LoggedIn()) continue;
        ++waiting;
        if (!oldest || c->connected < oldest->connected) oldest = c.get();
    }
    if (opt_.maxSessions > 0 && live >= opt_.maxSessions) return false;
    if (opt_.maxUnauthenticated > 0 && waiting >= opt_.maxUnauthenticated && oldest) {
        static const char kTimedOut[] = "-ERR Login timed out\r\n";
        [[maybe_unused]] auto n =
            ::send(oldest->fd, kTimedOut, sizeof kTimedOut - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        Drop(*oldest, "login timed out: too many sessions waiting to log in");
    }
    return true;
}

// Safe to call twice. The queued bytes leave the totals now, so the bounds checks that follow in
// the same turn see them gone. The swap frees the deque's memory.
void Server::Drop(Conn& c, const std::string& why) {
    if (c.dead) return;
    Record(c.session.id, "(" + why + ")");
    c.dead = true;
    // Its replies are counted off and freed now, not when the turn closes it.
    if (!c.control) queuedTotal_ -= c.queued;
    c.queued = 0;
    std::deque<Segment>().swap(c.out);
}

// First every session over its own limit is dropped. Then, while the total is over its limit, the
// session holding the most is dropped, one at a time. The loop stops when no session holds any
// bytes.
void Server::EnforceQueueBounds() {
    for (auto& c : conns_)
        if (!c->control && !c->dead && c->queued > opt_.maxQueuedPerSession)
            Drop(*c, "dropped: " + std::to_string(c->queued) + " bytes of replies unread");
    while (opt_.maxQueuedTotal > 0 && QueuedBytes() > opt_.maxQueuedTotal) {
        Conn* most = nullptr;
        std::size_t held = 0;
        for (auto& c : conns_)
            if (!c->control && !c->dead && c->queued > held) most = c.get(), held = c->queued;
        if (!most) break;
        Drop(*most, "dropped: " + std::to_string(held) + " bytes of replies unread, " +
                        std::to_string(QueuedBytes()) + " queued in all");
    }
}

// A trim happens when held bytes have fallen at least 4 MiB below their peak. For example, a peak
// of 10 MiB and 5 MiB now trims, and the peak resets to 5 MiB.
void Server::ReturnFreedMemory() {
    // However it went: replies read at last, dropped with their session or left behind by a
    // client that went away, input buffers of sessions that closed. The allocator hands back the
    // top of its heap by itself, but not the free pages below a block still in use.
    std::size_t held = QueuedBytes();
    for (const auto& c : conns_)
        if (!c->control) held += c->in.capacity();
    heldPeak_ = std::max(heldPeak_, held);
    if (heldPeak_ < held + kTrimAfterBytes) return;
    const Clock::time_point now = Clock::now();
    if (now - lastTrim_ < std::chrono::seconds(1)) return;
    lastTrim_ = now;
    heldPeak_ = held;
    ++memoryReturns_;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Control connections skip the session limits and login timeouts, and are not counted in
// sessionCount_.
void Server::AcceptControl() {
    for (;;) {
        int fd = Accept(controlFd_);
        if (fd < 0) return;
        SetNonBlocking(fd);
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        c->control = true;
        conns_.push_back(std::move(c));
    }
}

// Lines left from an earlier turn are served first. If some still wait, the socket is not read
// this turn. Each recv takes up to 16 KiB, and reading stops once 64 KiB has arrived or lines are
// left waiting.
void Server::ReadSession(Conn& c) {
    if (c.pending) {
        ServeLines(c);
        if (c.pending || c.closing || c.dead) return;
    }
    char buf[16384];
    std::size_t taken = 0;
    while (taken < kReadPerTurn && !c.pending) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            c.dead = true;  // the client went away; whatever was queued is dropped
            return;
        }
        if (n < 0) break;
        taken += static_cast<std::size_t>(n);
        c.in.append(buf, static_cast<std::size_t>(n));
        // Bytes that came in while a reply is still unsent are dropped before any line is served,
        // when no-pipelining is on.
        DropPipelined(c);
        ServeLines(c);
        if (c.closing || c.dead) return;
    }
}

// Serves at most kLinesPerTurn whole lines, then sets pending. A line longer than kMaxLine gets
// one error and is never passed to the engine.
void Server::ServeLines(Conn& c) {
    c.pending = false;
    // Whole lines; an overlong line is answered once and skipped to its end.
    for (int served = 0;; ++served) {
        std::size_t nl = c.in.find('\n');
        // While discarding, bytes up to the next newline belong to an overlong line that was
        // already answered.
        if (c.discarding) {
            if (nl == std::string::npos) {
                c.in.clear();
                return;
            }
            c.in.erase(0, nl + 1);
            c.discarding = false;
            continue;
        }
        if (nl == std::string::npos) {
            // No newline yet: a buffer past the limit is answered now and the rest of the line is
            // skipped as it arrives.
            if (c.in.size() > kMaxLine) {
                Record(c.session.id, c.in.substr(0, 64) + "... (overlong)");
                Queue(c,
                      "-ERR Command too long: the limit is " + std::to_string(kMaxLine) +
                          " bytes\r\n",
                      Clock::now(), false);
                c.in.clear();
                c.discarding = true;
            }
            return;
        }
        // The count is checked only once a whole ninth line is present, so a trailing partial line
        // never sets pending.
        if (served == kLinesPerTurn) {
            c.pending = true;
            return;
        }
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        // The newline counts toward the limit.
        if (line.size() + 1 > kMaxLine) {
            Record(c.session.id, line.substr(0, 64) + "... (overlong)");
            Queue(c,
                  "-ERR Command too long: the limit is " + std::to_string(kMaxLine) + " bytes\r\n",
                  Clock::now(), false);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        HandleLine(c, line);
        if (c.closing || c.dead) return;
        // A client that sends without reading: what the socket takes goes out now, and past
        // the bounds the session (or the one holding the most) is dropped before more piles up.
        if (c.queued > opt_.maxQueuedPerSession || QueuedBytes() > opt_.maxQueuedTotal) {
            WriteSession(c);
            EnforceQueueBounds();
            if (c.dead) return;
        }
        // A reply is probably still queued, so any input after this line is dropped under
        // no-pipelining.
        DropPipelined(c);
    }
}

// A server that reads one command and answers it before it reads on: what comes in while a
// reply is still unsent is lost, up to the end of its line.
void Server::DropPipelined(Conn& c) {
    // This acts only under the no-pipelining fault, and only while a reply is unsent. If the
    // buffer ends mid-line, discarding also drops the rest of that line: for "STAT\r\nLI"
    // everything is dropped up to the next newline.
    if (c.in.empty() || c.out.empty() || !CurrentFaults().noPipelining) return;
    Record(c.session.id, "(" + std::to_string(c.in.size()) + " bytes dropped: a reply is unsent)");
    c.discarding = c.in.back() != '\n';
    c.in.clear();
}

// Every line is audited before any fault acts on it. f is a snapshot for this command, so faults
// changed on the control channel take effect from the next line.
void Server::HandleLine(Conn& c, const std::string& line) {
    Record(c.session.id, line);
    Faults f = CurrentFaults();
    std::string name = Engine::CommandName(line);
    // Under once, the first command named by any fault clears the faults for every session, while
    // this command still meets them through f.
    if (f.once &&
        (f.dropBefore.count(name) || f.dropIn.count(name) || f.closeAfter.count(name) ||
         f.err.count(name) || f.malformed.count(name) || f.extra.count(name) || f.nul.count(name) ||
         f.restart.count(name) || (f.delaySeconds > 0 && f.delayCommand == name)))
        SetFaults(Faults{});  // this command takes the faults with it (`f` keeps them)
    if (f.dropBefore.count(name)) {
        // Lost on its way: the session ends before the command is carried out.
        Record(c.session.id, "(closed before " + name + " was carried out)");
        // No reply is queued, so the client sees the connection close without an answer.
        c.dead = true;
        return;
    }
    if (f.restart.count(name)) {
        // Down with every session, and back after a while.
        Record(c.session.id, "(restart on " + name + ": every session closed)");
        // This session is marked too. The refusal lasts restartDown seconds, after which the loop
        // reopens the port.
        for (auto& other : conns_)
            if (!other->control) other->dead = true;
        // The port closes now, not at the next turn: no connection slips in meanwhile (this
        // turn's accepting is over).
        std::lock_guard lk(mu_);
        refuseUntil_ =
            Clock::now() + std::chrono::milliseconds(static_cast<long long>(f.restartDown * 1000));
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
        }
        return;
    }
    std::string reply;
    // A simulated error bypasses the engine, so the session's state stays as it was.
    if (f.err.count(name))
        reply = "-ERR Simulated failure of " + name + "\r\n";
    else
        reply = engine_.Handle(c.session, line, f.malformed.count(name) > 0);
    // The NUL goes in before the stray line is appended, so the extra line reaches the client
    // intact.
    if (f.nul.count(name)) reply = WithNul(c.session, reply);
    if (f.extra.count(name)) reply += "+OK stray line\r\n";

    Clock::time_point at = Clock::now();
    // A reply is never due before the one queued ahead of it. If the previous reply was delayed by
    // five seconds, this one waits at least as long, which keeps replies in order.
    if (!c.out.empty()) at = std::max(at, c.out.back().at);
    if (f.delaySeconds > 0 && (f.delayCommand.empty() || f.delayCommand == name))
        at += std::chrono::milliseconds(static_cast<long long>(f.delaySeconds * 1000));
    // drop-after cuts the session once its calls count reaches the limit. close-after cuts it
    // after this command's full reply.
    bool dropHere =
        (f.dropAfter > 0 && c.session.calls >= f.dropAfter) || f.closeAfter.count(name) > 0;
    if (f.dropIn.count(name)) {
        // Only the first half is sent before the close, so a 100-byte reply stops after 50 bytes.
        // A reply is never cut to nothing.
        reply.resize(std::max<std::size_t>(1, reply.size() / 2));
        dropHere = true;
    }
    // Drip sends one byte at a time, pausing dripMs between bytes, and takes precedence over
    // chunk. For a 10-byte reply with chunk 4 and a 100 ms delay, pieces of 4, 4 and 2 bytes are
    // due at +0, +100 and +200 ms, and only the last carries the close.
    std::size_t piece = f.dripMs >= 0 ? 1 : f.chunk;
    int pause = f.dripMs >= 0 ? f.dripMs : f.chunkDelayMs;
    if (piece == 0 || piece >= reply.size()) {
        Queue(c, reply, at, dropHere);
    } else {
        for (std::size_t i = 0; i < reply.size(); i += piece) {
            bool last = i + piece >= reply.size();
            Queue(c, reply.substr(i, piece), at, last && dropHere);
            c.out.back().paced = true;
            at += std::chrono::milliseconds(pause);
        }
    }
    // closing stops further reads. The connection dies once its queue has been sent.
    if (dropHere) c.closing = true;
}

// Counts the bytes against the session and, for sessions, against the total. A reply due at the
// same time as the previous segment is appended to it, up to 64 KiB, unless a close is involved or
// chunk or drip faults are active.
void Server::Queue(Conn& c, std::string bytes, Clock::time_point at, bool closeAfter) {
    c.queued += bytes.size();
    if (!c.control) queuedTotal_ += bytes.size();
    // Unpaced pieces due together go out in one write.
    if (!c.out.empty() && !c.out.back().closeAfter && c.out.back().at == at && !closeAfter &&
        c.out.back().bytes.size() + bytes.size() <= 65536 && CurrentFaults().chunk == 0 &&
        CurrentFaults().dripMs < 0) {
        c.out.back().bytes += bytes;
        return;
    }
    c.out.push_back({std::move(bytes), at, closeAfter});
}

// Sends due segments in order. A partial send keeps the rest for the next turn. After the last
// byte of a closeAfter segment the connection dies. A paced piece ends the turn, so each piece
// goes out in its own write.
void Server::WriteSession(Conn& c) {
    Clock::time_point now = Clock::now();
    while (!c.out.empty() && c.out.front().at <= now) {
        Segment& s = c.out.front();
        ssize_t n = ::send(c.fd, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            // A full socket buffer is not an error. The rest waits for the next POLLOUT.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            c.dead = true;
            return;
        }
        c.queued -= static_cast<std::size_t>(n);
        if (!c.control) queuedTotal_ -= static_cast<std::size_t>(n);
        s.bytes.erase(0, static_cast<std::size_t>(n));
        if (!s.bytes.empty()) return;
        bool close = s.closeAfter, paced = s.paced;
        c.out.pop_front();
        if (close) {
            c.dead = true;
            return;
        }
        // Paced pieces: one per turn of the loop, so each reaches the client on its own.
        if (paced || (!c.out.empty() && c.out.front().at > now)) return;
    }
}

// ---- control channel ----

void Server::ReadControl(Conn& c) {
    // Reads everything available and answers each whole line at once. More than 64 KiB buffered at
    // a time closes the control connection.
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            c.dead = true;
            return;
        }
        if (n < 0) break;
        c.in.append(buf, static_cast<std::size_t>(n));
        if (c.in.size() > 65536) {
            c.dead = true;
            return;
        }
        std::size_t nl;
        while ((nl = c.in.find('\n')) != std::string::npos) {
            std::string line = c.in.substr(0, nl);
            c.in.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Queue(c, Control(line), Clock::now(), false);
        }
    }
}

// The command is the text before the first space, and the argument is everything after that space.
// Each reply is a single +OK or -ERR line, except audit, which lists the lines and ends with ".".
std::string Server::Control(const std::string& line) {
    std::string cmd = line.substr(0, line.find(' '));
    std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
    if (cmd == "audit") {
        if (arg == "clear") {
            ClearAudit();
            return "+OK audit cleared\r\n";
        }
        auto lines = Audit();
        std::string r = "+OK " + std::to_string(lines.size()) + " lines\r\n";
        for (auto& l : lines) r += l + "\r\n";
        return r + ".\r\n";
    }
    if (cmd == "fault") {
        std::string error;
        bool ok = false;
        AddFaults(arg, error, ok);
        return ok ? "+OK " + CurrentFaults().Describe() + "\r\n" : "-ERR " + error + "\r\n";
    }
    if (cmd == "clear") {
        ClearFaults();
        return "+OK faults cleared\r\n";
    }
    if (cmd == "faults") return "+OK " + CurrentFaults().Describe() + "\r\n";
    if (cmd == "refuse") {
        // atof returns 0 for text that is not a number, so such an argument falls into the error
        // below.
        double s = std::atof(arg.c_str());
        if (s <= 0 || s > 3600) return "-ERR refuse needs seconds (0 to 3600)\r\n";
        RefuseFor(s);
        return "+OK refusing connections\r\n";
    }
    if (cmd == "advance") {
        char* end = nullptr;
        long long s = std::strtoll(arg.c_str(), &end, 10);
        // Accepts whole seconds from 0 up to ten years. Trailing text or a sign such as -5 is
        // rejected.
        if (arg.empty() || *end || s < 0 || s > 10LL * 365 * 86400)
            return "-ERR advance needs whole seconds\r\n";
        engine_.Advance(s);
        RefreshWeb();
        return "+OK " + std::to_string(engine_.Now()) + "\r\n";
    }
    if (cmd == "http-fault" || cmd == "http-faults") {
        if (!http_) return "-ERR no HTTP side (start with --http-port)\r\n";
        // http-faults only reports the current faults. http-fault parses its items into a copy and
        // applies them only if they are all valid.
        WebFaults f = CurrentWebFaults();
        std::string error;
        if (cmd == "http-fault" && !ParseWebFaults(arg, f, error)) return "-ERR " + error + "\r\n";
        if (cmd == "http-fault") SetWebFaults(f);
        return "+OK " + f.Describe() + "\r\n";
    }
    if (cmd == "sessions") return "+OK " + std::to_string(SessionCount()) + "\r\n";
    if (cmd == "help" || cmd.empty())
        return "+OK commands: audit, audit clear, fault <items>, faults, clear, refuse <seconds>, "
               "advance <seconds>, sessions, http-fault <items>, http-faults\r\n";
    // The unknown name is cut to 40 characters and made printable before it is echoed.
    return "-ERR unknown control command " + Printable(cmd.substr(0, 40)) + " (try help)\r\n";
}

}  // namespace torvin::sim
