// The call primitive of the line protocol: one command line out, one reply in.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "connection/wsocket.h"

namespace torvin {

// What the call layer needs from its owner (the connection thread or a front end).
class ILineHost {
  public:
    virtual ~ILineHost() = default;
    // Modal warning "Output buffer length: %d\r\nexceeds TMS input buffer capacity: %d".
    virtual void ShowOversizedCommandWarning(std::size_t length, std::size_t limit) = 0;
    // A socket error in Send or Receive.
    virtual void RecoverFromTMSError() = 0;
    // ConnectToServer failed: tray to "not connected", tip "Torvin™ tries to connect every 10
    // seconds".
    virtual void OnConnectFailed() = 0;
};

// What made the most recent failed call or connection attempt fail.
enum class LinkFailureKind {
    None,
    ConnectFailed,    // no TCP connection (name, bind, refused, unreachable, connect time-out)
    NoGreeting,       // connected, but the greeting did not come (time-out or closed)
    GreetingRefused,  // the greeting was not positive
    NotConnected,     // a call without a connection
    CallLockBusy,     // another call held the line past the wait
    SendFailed,       // the command could not be sent
    TimedOut,         // no complete reply in time
    PeerClosed,       // the server closed or reset the connection
    ReceiveFailed,    // another socket error while waiting for the reply
    ReplyTooLarge,    // past the reply bound, or a status line longer than any real one
    Undecipherable,   // an enciphered body that is not Base64
    DamagedReply,     // framed whole, but fewer records than its status line announces
    Stopped,          // Stop() ended the call
    Negative,         // the server answered, but not positively ("-ERR ...")
    // A request sent while an earlier reply was outstanding got no reply that fits it (a
    // time-out, a close, or a reply of the wrong shape): this server does not answer pipelined
    // requests in order. Reconnect and go on one request at a time.
    NotPipelined,
};

// A short stable name of the kind ("connect-failed", "timed-out", ...).
const char* LinkFailureKindName(LinkFailureKind kind);

struct LinkFailure {
    LinkFailureKind kind = LinkFailureKind::None;
    std::string text;  // one line for the user: what happened, with the command word
};

struct TmsLinkOptions {
    std::chrono::milliseconds replyTimeout{30000};  // whole reply, from the start of Receive
    std::chrono::milliseconds mutexWait{5000};
    std::size_t maxCommandBytes = 8192;
    std::size_t receiveChunk = 8192;
    // An enciphered body is received on a second thread of the link while this one deciphers
    // what came before, through at most this many buffers (0: off). Each takes one receive of
    // up to kReadAheadChunkFactor chunks, fed to the framing a chunk at a time.
    std::size_t readAheadBuffers = 8;
    static constexpr std::size_t kReadAheadChunkFactor = 8;
    // Once this much of the reply came without it: the hand-over between the threads would
    // only delay smaller replies.
    std::size_t readAheadAfterBytes = std::size_t{256} << 10;
    // An enciphered body's blocks are deciphered on one more thread of the link, in runs of at
    // least this many bytes, while this one decodes the Base64 after them (0: off).
    std::size_t decipherRunBytes = std::size_t{128} << 10;
    std::string debugFileName = "torvindebugthread.txt";  // in StateDir()
    // Bounds ConnectToServer's connect, so an unreachable host fails in seconds.
    std::chrono::milliseconds connectTimeout{CWSocket::kDefaultConnectTimeout};
    // A reply larger than this fails instead of exhausting memory (0: no bound); the receive
    // buffer never grows past it.
    std::size_t maxReplyBytes = std::size_t{512} << 20;
    // A longer status line is not a reply of this protocol: it fails at once.
    std::size_t maxStatusLineBytes = 8192;
    // Unasked bytes waiting before a command are dropped; more than this fails the call.
    std::size_t maxStrayBytes = std::size_t{1} << 20;
    // Requests of a batch (MakeTMSCalls) outstanding at once; 1: one call at a time.
    std::size_t pipelineDepth = kDefaultPipelineDepth;
    // Bytes of a batch's requests outstanding at once, whatever the depth. Unread requests wait
    // in the socket buffers, not in the server's input buffer (it reads them a line at a time);
    // the bound keeps them within what those buffers take, so a send does not wait on a server
    // that is itself waiting for its replies to be read.
    std::size_t maxPipelinedBytes = std::size_t{32} << 10;
    static constexpr std::size_t kDefaultPipelineDepth = 256;
    static constexpr std::size_t kMaxPipelineDepth = 256;
};

// What a reply of a batch must look like to belong to its request.
enum class ReplyShape {
    Any,      // whatever the server says
    Records,  // a record list: "+OK n Records" with its lines, "0 Records", "No Records", or a
              // negative line
};

// One command of a batch and what became of it.
struct TmsCallResult {
    std::string reply;      // as MakeTMSCall's reply
    bool answered = false;  // a whole reply was read and belongs to this command
    bool positive = false;  // what MakeTMSCall would have returned
};

class CTmsLink {
  public:
    // `callMutex` serialises every caller of MakeTMSCall in the process; by default one
    // process-wide mutex shared by all links.
    explicit CTmsLink(ILineHost& host, TmsLinkOptions options = {},
                      std::shared_ptr<std::timed_mutex> callMutex = nullptr);
    ~CTmsLink();
    CTmsLink(const CTmsLink&) = delete;
    CTmsLink& operator=(const CTmsLink&) = delete;

    // Returns true when the reply is positive; `reply` gets what was read (UTF-8). After a
    // failure that ends the reply early (time-out, close, bound, stop) it gets at most the first
    // kFailedReplyKept bytes read: nothing larger of a failed reply outlives the call.
    bool MakeTMSCall(const std::string& command, std::string& reply);
    static constexpr std::size_t kFailedReplyKept = 4096;

    // Sends the commands back to back, at most PipelineDepth() unanswered at a time (and no
    // more than maxPipelinedBytes of them), and reads
    // the replies in order; each reply is framed, bounded and timed out as one MakeTMSCall.
    // `results` gets one entry per command. Returns true when every command was answered
    // (positively or not: "-ERR" ends no batch). False: LastFailure says why, and only the
    // commands marked `answered` got their reply (at a depth above 1, those sent while no reply
    // was outstanding: after a failure a reply to a pipelined command cannot be told from the
    // next one's). The others may have been sent, so the link has closed the connection (a
    // reply arriving later must not be taken for another command's). Kind NotPipelined:
    // reconnect and go on at depth 1.
    // Depth 1 is MakeTMSCall for each command in turn, stopping at the first failure that is
    // not a negative reply. At a greater depth the call mutex is held for the batch, but
    // another caller waiting for it is let in between two replies (after the replies
    // outstanding have been read), so it waits about one round trip, not for the batch.
    bool MakeTMSCalls(const std::vector<std::string>& commands, std::vector<TmsCallResult>& results,
                      ReplyShape shape = ReplyShape::Any);
    // Any thread; takes effect at the next batch. Clamped to 1..kMaxPipelineDepth.
    void SetPipelineDepth(std::size_t depth);
    std::size_t PipelineDepth() const;

    // Creates the socket, connects and reads the greeting ("\r\n" call). `localAddress` empty:
    // no bind.
    // A failed connect traces "CONN : %s" and calls host.OnConnectFailed(); any failure leaves
    // the socket closed.
    bool ConnectToServer(const std::string& host, int port, const std::string& localAddress = {});
    // Waits for a call in progress on another thread (at most its reply time-out) before
    // closing; may be called from an ILineHost callback during a call.
    void CloseSocket();
    bool IsConnected() const;

    // Keys the reply cipher with MD5(password in the wire code page) and turns it on for good.
    // Like CloseSocket, it does not change the key under a call in progress.
    void SetReplyKey(const std::string& password);
    bool ReplyCipherOn() const;

    // Ends a waiting Receive at once (the stop event); later Receives fail at once too until
    // ResetStop().
    void Stop();
    void ResetStop();

    // The network-busy flag (diagnostic).
    bool NetworkBusy() const;

    // Why the most recent failed call or ConnectToServer failed (kind None when nothing failed
    // since the last ClearLastFailure). Any thread; also traced when it happens.
    LinkFailure LastFailure() const;
    void ClearLastFailure();

  private:
    bool Send(const std::string& command);
    bool Receive(std::string& reply);
    bool CallsPipelined(const std::vector<std::string>& commands,
                        std::vector<TmsCallResult>& results, ReplyShape shape);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The same text with the secrets of a command masked, for traces: the passwords of a password
// change, and the challenge response of "resp" (with the challenge, it lets anyone test
// passwords offline).
std::string MaskSecrets(const std::string& command);

}  // namespace torvin
