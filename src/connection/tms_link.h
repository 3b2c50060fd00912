// The call primitive of the line protocol: one command line out, one reply in.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

struct TmsLinkOptions {
    std::chrono::milliseconds replyTimeout{30000};  // whole reply, from the start of Receive
    std::chrono::milliseconds mutexWait{5000};
    std::size_t maxCommandBytes = 8192;
    std::size_t receiveChunk = 8192;
    std::string debugFileName = "torvindebugthread.txt";  // in StateDir()
    // Bounds ConnectToServer's connect, so an unreachable host fails in seconds.
    std::chrono::milliseconds connectTimeout{CWSocket::kDefaultConnectTimeout};
    // A reply larger than this fails instead of exhausting memory (0: no bound).
    std::size_t maxReplyBytes = std::size_t{512} << 20;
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

    // Returns true when the reply is positive; `reply` always gets what was read (UTF-8).
    bool MakeTMSCall(const std::string& command, std::string& reply);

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

  private:
    bool Send(const std::string& command);
    bool Receive(std::string& reply);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The same text with the passwords of a password-change command masked, for traces.
std::string MaskSecrets(const std::string& command);

}  // namespace torvin
