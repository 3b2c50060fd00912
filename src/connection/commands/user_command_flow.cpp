// What the user commands share: the previous-state ending, the call, and what becomes of a
// command whose call failed (reported, sent again after the next login, or announced as not
// saved with its text kept for a retry).
#include "common/trace.h"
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
    switch (c) {
        case C::ACKALARMS:
        case C::DELETEINACTIVE:
        case C::ACK_OBJECT_ALARMS:
        case C::DELETE_INACTIVE_OBJECT:
        case C::ACK_INSTANCE_ALARMS:
        case C::DELETE_INACTIVE_INSTANCE:
        case C::SET_INSTANCE_OOS:
        case C::UNSET_INSTANCE_OOS:
        case C::SET_OBJECT_OOS:
        case C::UNSET_OBJECT_OOS:
        case C::SET_DEVICE_OOS:
        case C::UNSET_DEVICE_OOS:
        case C::SETTHRESHOLD:
        case C::SET_CHARTING_OPTIONS:
        case C::SEND_COMMAND_REQUEST:
        case C::SEND_CREATE_STICKYNOTE:
        case C::DELETE_STICKYNOTE:
        case C::SEND_CREATE_NOTE:
        case C::SEND_UPDATE_EVENT:
        case C::SHIPMENT_PROPERTIES:
            return true;
        default:
            return false;
    }
}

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
                                             std::optional<QueuedCommand> retry) {
    const LinkFailure failure = link_->LastFailure();
    const bool refused = failure.kind == LinkFailureKind::Negative;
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
    if (refused || !KeepsUserChange(current_.command)) {
        o.result = refused ? R::Refused : R::Failed;
    } else if (current_.attempt == 0) {
        QueuedCommand again = retry.value_or(current_);
        again.node = nullptr;  // named by key only: the node may go with the session
        again.attempt = 1;
        {
            std::lock_guard lock(queueMutex_);
            kept_.emplace_back(std::move(again), sessionSerial_);
        }
        TraceF("Keeping %s to send again after the next login",
               ConnectionCommandName(current_.command).data());
        o.result = R::WillRetry;
    } else {
        CMonitorNode* node = CurrentNode();
        const NodeFacts facts = node ? FactsOf(*node) : NodeFacts{};
        const QueuedCommand& what = retry ? *retry : current_;
        o.result = R::NotSaved;
        o.unsaved = UnsavedDescription(what.command, facts, what.param.get());
        o.retryParam = what.param;
        Notify("The connection to the server failed twice, so this was not saved:\r\n\r\n" +
                   o.unsaved + "\r\n\r\nIt is kept so that you can try again.",
               MessageIcon::Error);
    }
    host_.CommandFinished(o);

    if (ending == Ending::E) {
        Notify(CommandErrorText(action ? action : ""), MessageIcon::Error, "ERROR");
        // The state must move on, or the next step would send the command again.
        QueueCommand(C::AUTHENTICATED);
    } else {
        RecoverFromTMSError();
    }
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
