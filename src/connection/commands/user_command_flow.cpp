// What the user commands share: the previous-state ending, the call, and what becomes of a
// command whose call failed (reported, sent again after the next login, read back first when
// a copy would do it twice, or announced as possibly saved or not saved with its text kept
// for a retry).
#include "common/trace.h"
#include "connection/commands/command_table.h"
#include "connection/commands/user_commands.h"
#include "connection/connection_thread.h"

namespace torvin {
namespace {
using C = ConnectionCommand;
using R = CommandOutcome::Result;

bool IsUserCommand(ConnectionCommand c) {
    switch (c) {
        case C::IDLE:
        case C::CONNECT:
        case C::CONNECTED:
        case C::AUTHENTICATED:
        case C::DISCONNECT:
        case C::DISCONNECTED:
        case C::RECONNECT:
        case C::PROMPTLOGON:
        case C::PASSWORD_EXPIRED:
        case C::CHANGE_PASSWORD:
        case C::SAVECREDENTIALS:
        case C::LOADGROUPS:
        case C::LOADDEVICES:
        case C::LOADOBJECTS:
        case C::LOADINSTANCES:
        case C::REFRESHTREE:
            return false;
        default:
            return true;
    }
}
}  // namespace

bool CTorvinConnectionThread::KeepsUserChange(ConnectionCommand c) {
    return ConnectionCommandTable::Repeat(c) != RepeatRule::NotKept;
}

namespace {
// Whether a call that failed this way can have reached the server: a request that was never
// written (no connection, the write failed, the line was busy) did not.
bool MayHaveArrived(LinkFailureKind kind) {
    switch (kind) {
        case LinkFailureKind::ConnectFailed:
        case LinkFailureKind::NoGreeting:
        case LinkFailureKind::GreetingRefused:
        case LinkFailureKind::NotConnected:
        case LinkFailureKind::CallLockBusy:
        case LinkFailureKind::SendFailed:
            return false;
        default:
            return true;
    }
}
}  // namespace

void CTorvinConnectionThread::QueuePrevious() {
    // A previous state that was itself a command (two commands in a row) would run that
    // command again without its node: the machine goes back to idle instead.
    const ConnectionCommand prev = previousState_;
    QueueCommand(IsUserCommand(prev) || prev == C::REFRESHTREE || prev == C::LOADGROUPS ||
                         prev == C::LOADDEVICES || prev == C::LOADOBJECTS ||
                         prev == C::LOADINSTANCES
                     ? C::AUTHENTICATED
                     : prev);
}

bool CTorvinConnectionThread::UserCall(const std::string& request) {
    return Call(request, lastReply_);
}

void CTorvinConnectionThread::FinishCommand(CommandOutcome::Result result, std::string reply,
                                            CommandToken next) {
    CommandOutcome o;
    o.token = current_.token;
    o.command = current_.command;
    o.node = current_.key;
    o.result = result;
    o.reply = std::move(reply);
    o.next = next;
    host_.CommandFinished(o);
}

void CTorvinConnectionThread::UserCallFailed(Ending ending, const char* action,
                                             std::optional<QueuedCommand> retry,
                                             std::optional<bool> arrived) {
    const LinkFailure failure = link_->LastFailure();
    const bool refused = failure.kind == LinkFailureKind::Negative;
    const bool reached = arrived.value_or(MayHaveArrived(failure.kind));
    const RepeatRule rule = ConnectionCommandTable::Repeat(current_.command);
    // The user is told the cause: the server's own words when it refused, otherwise what
    // happened to the call. What a broken reply held (ciphertext, a partial record list) is
    // for the trace only.
    std::string text = refused && !lastReply_.empty() ? lastReply_ : failure.text;
    if (text.empty()) text = "the server call failed";
    if (!refused && !lastReply_.empty())
        TraceF("ERROR: %s failed (%s); received: %s",
               ConnectionCommandName(current_.command).data(), failure.text.c_str(),
               lastReply_.c_str());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();

    CommandOutcome o;
    o.token = current_.token;
    o.command = current_.command;
    o.node = current_.key;
    o.reply = text;
    const QueuedCommand& what = retry ? *retry : current_;
    auto unsaved = [&] {
        CMonitorNode* node = CurrentNode();
        const NodeFacts facts = node ? FactsOf(*node) : NodeFacts{};
        o.unsaved = UnsavedDescription(what.command, facts, what.param.get());
        o.retryParam = what.param;
    };
    if (rule == RepeatRule::NotKept) {
        o.result = refused ? R::Refused : R::Failed;
    } else if (refused && !current_.mayHaveArrived) {
        o.result = R::Refused;
    } else if (refused || (current_.mayHaveArrived && current_.attempt != 0) ||
               (reached && (current_.attempt != 0 || rule == RepeatRule::Never))) {
        // A copy refused after a first sending that may have arrived (a note deleted twice),
        // or a failure after the request went out that may not be repeated: the server may
        // hold the change. Saying "not saved" could be false; saying "saved" too.
        unsaved();
        o.result = R::MaybeSaved;
        o.reply = MaybeSavedText(current_.command);
        Notify("The connection to the server failed after this was sent, so it " + o.reply +
                   ":\r\n\r\n" + o.unsaved + "\r\n\r\nIt is kept so that you can try again.",
               MessageIcon::Warning);
    } else if (current_.attempt == 0) {
        QueuedCommand again = what;
        again.node = nullptr;  // named by key only: the node may go with the session
        again.attempt = 1;
        again.mayHaveArrived = reached;
        {
            std::lock_guard lock(queueMutex_);
            kept_.emplace_back(std::move(again), sessionSerial_);
        }
        TraceF("Keeping %s to send again after the next login",
               ConnectionCommandName(current_.command).data());
        o.result = R::WillRetry;
    } else {
        // Neither this sending nor the one before reached the server.
        unsaved();
        o.result = R::NotSaved;
        Notify("The connection to the server failed twice, so this was not saved:\r\n\r\n" +
                   o.unsaved + "\r\n\r\nIt is kept so that you can try again.",
               MessageIcon::Error);
    }
    host_.CommandFinished(o);

    if (ending == Ending::E && refused) {
        Notify(CommandErrorText(action ? action : ""), MessageIcon::Error, "ERROR");
        // The state must move on, or the next step would send the command again.
        QueueCommand(C::AUTHENTICATED);
    } else {
        // A refusal of the R and P endings recovers as the server's error it is; a failed
        // connection recovers whatever the ending (the error box alone would leave the
        // command waiting for a reconnect that never comes).
        RecoverFromTMSError();
    }
}

bool CTorvinConnectionThread::ReadBackBeforeResend(Ending ending, bool queueAuthenticated) {
    if (current_.attempt == 0 || !current_.mayHaveArrived) return true;
    const Held held = ReadBack();
    TraceF("Read back before sending %s again: %s", ConnectionCommandName(current_.command).data(),
           held == Held::Present    ? "the change is there"
           : held == Held::Absent   ? "the change is absent"
           : held == Held::Failed   ? "the read failed"
           : held == Held::SendCopy ? "a copy is sent"
                                    : "cannot tell");
    switch (held) {
        case Held::SendCopy:
            return true;
        case Held::Absent:
            // Nothing of the first sending arrived: this one is the only copy.
            current_.mayHaveArrived = false;
            return true;
        case Held::Failed:
            UserCallFailed(ending, nullptr, std::nullopt, true);
            return false;
        case Held::Present:
            if (queueAuthenticated) {
                SetRefreshCountdown(0);
                QueueCommand(C::AUTHENTICATED);
            }
            FinishCommand(R::Done, "it had reached the server before the connection failed");
            return false;
        case Held::Unknown: {
            if (queueAuthenticated) QueueCommand(C::AUTHENTICATED);
            CommandOutcome o;
            o.token = current_.token;
            o.command = current_.command;
            o.node = current_.key;
            o.result = R::MaybeSaved;
            o.reply = MaybeSavedText(current_.command);
            CMonitorNode* node = CurrentNode();
            o.unsaved = UnsavedDescription(current_.command, node ? FactsOf(*node) : NodeFacts{},
                                           current_.param.get());
            o.retryParam = current_.param;
            Notify("The connection to the server failed after this was sent, so it " + o.reply +
                       ":\r\n\r\n" + o.unsaved + "\r\n\r\nIt is kept so that you can try again.",
                   MessageIcon::Warning);
            host_.CommandFinished(o);
            return false;
        }
    }
    return false;
}

void CTorvinConnectionThread::NextSession() {
    std::lock_guard lock(queueMutex_);
    ++sessionSerial_;
}

void CTorvinConnectionThread::ResendKeptCommands() {
    std::vector<QueuedCommand> due;
    {
        std::lock_guard lock(queueMutex_);
        std::erase_if(kept_, [&](auto& k) {
            if (k.second >= sessionSerial_) return false;
            due.push_back(std::move(k.first));
            return true;
        });
    }
    for (QueuedCommand& e : due) {
        TraceF("Sending %s again after the reconnect", ConnectionCommandName(e.command).data());
        Append(std::move(e));
    }
}

}  // namespace torvin
