// The simulated server's network side: a poll loop over non-blocking sockets serving many
// sessions at once, the fault injector, the audit log and the control channel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/audit_window.h"
#include "sim/engine.h"
#include "sim/http/sim_http_server.h"

namespace torvin::sim {

// Faults applied to replies. Commands are named by their first word ("grps4").
struct Faults {
    std::size_t chunk = 0;         // split every reply into pieces of this many bytes (0: whole)
    int chunkDelayMs = 0;          // pause between pieces
    double delaySeconds = 0;       // hold replies back this long
    std::string delayCommand;      // ... only the reply to this command (empty: every reply)
    int dropAfter = 0;             // close a session after this many calls (0: never)
    std::set<std::string> dropIn;  // close in the middle of the reply to these commands
    std::set<std::string> dropBefore;  // close on these commands without carrying them out
    std::set<std::string> closeAfter;  // close right after the whole reply to these commands
    std::set<std::string> err;         // answer "-ERR" to these commands
    std::set<std::string> malformed;   // a malformed first record in these replies
    std::set<std::string> extra;       // a stray extra line after these replies
    std::set<std::string> nul;         // a NUL byte inside the body of these replies
    // On these commands the server goes down and comes back: every session is closed without
    // a word (the command is not carried out) and connections are refused for `restartDown`
    // seconds. What the installation holds is kept, as a server's database outlives it.
    std::set<std::string> restart;
    double restartDown = 1;
    int dripMs = -1;            // >= 0: one byte at a time, this many ms apart
    bool noPipelining = false;  // drop input that comes before the last reply is sent
    // The faults end once one of the command faults above (drop-in, drop-before, close-after,
    // err, malformed, extra, nul, restart, delay@CMD) has hit a command: a failure that happens
    // once.
    bool once = false;

    bool Any() const;
    std::string Describe() const;
};

// Parses "chunk=N chunk-delay=MS delay=S[@CMD] drop-after=N drop-in=CMD drop-before=CMD
// close-after=CMD err=CMD malformed=CMD extra=CMD nul=CMD restart=CMD restart-down=S once=0|1
// drip=MS no-pipelining=0|1 refuse=S"
// (items separated by blanks; CMD may be a comma list). Adds to `f`; `refuseSeconds` gets a refusal
// period when one is given. False with `error` set on a bad item (nothing is changed then).
bool ParseFaults(const std::string& items, Faults& f, double& refuseSeconds, std::string& error);

// Faults of the web side: those of the HTTP server and a false "IsAvailable" answer.
struct WebFaults {
    SimHttpFaults http;
    bool unavailable = false;

    bool Any() const;
    std::string Describe() const;
};

// Parses "status=N auth=N no-length short-body slow=MS unavailable clear" (items separated by
// blanks; "clear" drops what came before it). Adds to `f`. False with `error` set on a bad item
// (nothing is changed then).
bool ParseWebFaults(const std::string& items, WebFaults& f, std::string& error);

struct ServerOptions {
    std::string bind = "127.0.0.1";
    int port = 5001;        // 0: pick a free port
    int controlPort = -1;   // -1: no control channel; 0: pick a free port
    std::string auditFile;  // empty: audit kept in memory only
    Faults faults;
    double refuseSeconds = 0;  // refuse connections this long from the start
    int httpPort = -1;         // web side on 127.0.0.1: -1 none; 0 pick a free port
    WebFaults webFaults;
    // A session that has not logged in this long after it connected is told so and closed
    // (0: never).
    double loginTimeoutSeconds = 30;
    // Sessions served at once; a connection beyond them is told so and closed (0: no cap).
    // While sessions that have not logged in hold places, the one waiting longest gives its
    // place up instead.
    int maxSessions = 1000;
    // Sessions not logged in yet served at once; a new connection beyond them closes the one
    // waiting longest, so a crowd of idle connections cannot keep a real user out (0: no cap).
    int maxUnauthenticated = 64;
    // Reply bytes waiting for one session to read them; a session past it is dropped.
    std::size_t maxQueuedPerSession = 16 * 1024 * 1024;
    // Reply bytes waiting across all sessions; past it the session holding the most is dropped
    // until the total fits again.
    std::size_t maxQueuedTotal = 128 * 1024 * 1024;
    // The kernel's send buffer of each session's socket in bytes (0: the system's own, which
    // grows as the link allows). Small, a reader that stops reading fills it at once and what
    // it leaves unread waits in the server's own queue, where the bounds above apply.
    int sendBufferBytes = 0;
    // Tests: stands in for ::accept(fd, nullptr, nullptr) on the listening sockets (failures
    // set errno).
    std::function<int(int)> accept;
};

class Server {
  public:
    // The most recent received lines kept for Audit() and the control channel, by count and by
    // bytes; the --audit file gets every line.
    static constexpr std::size_t kAuditLines = 10000;
    static constexpr std::size_t kAuditBytes = 4 * 1024 * 1024;

    Server(Engine& engine, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the listening sockets. False with a message when a port cannot be had.
    bool Listen(std::string& error);
    int Port() const { return port_; }
    int ControlPort() const { return controlPort_; }
    int HttpPort() const { return http_ ? http_->Port() : 0; }
    // The web side, when there is one (tests read its recorded requests).
    SimHttpServer* Http() { return http_.get(); }

    // Serves until Stop().
    void Run();
    // Thread-safe; Run() returns soon after.
    void Stop();

    // Thread-safe views and changes (the control channel uses the same).
    // The most recent received lines (see kAuditLines), oldest first: "SESSION COMMAND".
    std::vector<std::string> Audit() const;
    void ClearAudit();
    void SetFaults(const Faults& f);
    void AddFaults(const std::string& items, std::string& error, bool& ok);
    void ClearFaults();
    Faults CurrentFaults() const;
    void RefuseFor(double seconds);
    void SetWebFaults(const WebFaults& f);
    WebFaults CurrentWebFaults() const;
    int SessionCount() const { return sessionCount_.load(); }
    // Reply bytes waiting across all sessions (the control channel's are not counted).
    std::size_t QueuedBytes() const { return queuedTotal_.load(); }
    // Times the memory the sessions held (queued replies, input buffers) was handed back to the
    // system once it was freed.
    int MemoryReturns() const { return memoryReturns_.load(); }

    // One control-channel command -> its reply (line ends included).
    std::string Control(const std::string& line);

  private:
    struct Conn;
    struct Segment;
    using Clock = std::chrono::steady_clock;

    bool OpenListener(std::string& error);
    void AcceptSessions();
    void AcceptControl();
    int Accept(int listenFd);
    // Closes sessions that have not logged in in time; returns when the next one is due.
    Clock::time_point CloseLateLogins(Clock::time_point now);
    void ReadSession(Conn& c);
    // Answers the whole lines received, until the session's replies wait to be read.
    void ServeLines(Conn& c);
    // Closes `c` now, without a word (dead sessions go at the end of the loop's turn).
    void Drop(Conn& c, const std::string& why);
    // Makes room for one more session: false when every place is held by a logged-in one.
    bool MakeRoomForSession();
    // Drops sessions whose unread replies pass the bounds.
    void EnforceQueueBounds();
    // Hands freed memory back to the system after large queues went away.
    void ReturnFreedMemory();
    void ReadControl(Conn& c);
    void HandleLine(Conn& c, const std::string& line);
    void DropPipelined(Conn& c);
    void Queue(Conn& c, std::string bytes, Clock::time_point at, bool closeAfter);
    void WriteSession(Conn& c);
    void Record(int session, const std::string& line);
    // Rebuilds the web data from the installation at the simulated now. Loop thread only.
    void RefreshWeb();
    void PublishWeb();  // with mu_ held

    Engine& engine_;
    ServerOptions opt_;
    int listenFd_ = -1;
    int controlFd_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;
    int port_ = 0;
    int controlPort_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> sessionCount_{0};
    std::atomic<std::size_t> queuedTotal_{0};
    // The most the sessions held (queued replies, input buffers) since memory was last handed back.
    std::size_t heldPeak_ = 0;
    Clock::time_point lastTrim_{};
    std::atomic<int> memoryReturns_{0};
    int nextSession_ = 1;
    std::vector<std::unique_ptr<Conn>> conns_;
    // Out of descriptors, accepting pauses (growing up to a second) instead of spinning on a
    // listening socket that stays readable.
    Clock::time_point acceptPausedUntil_{};
    Clock::duration acceptBackoff_{};

    mutable std::mutex mu_;  // guards the members below
    Faults faults_;
    Clock::time_point refuseUntil_{};
    AuditWindow audit_{kAuditLines, kAuditBytes};
    std::FILE* auditFile_ = nullptr;
    WebFaults webFaults_;
    SimWebData web_;      // as built from the installation, before the faults
    std::string webKey_;  // the simulated minute `web_` was built for

    std::unique_ptr<SimHttpServer> http_;
};

}  // namespace torvin::sim
