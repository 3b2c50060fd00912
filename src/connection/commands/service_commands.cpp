// Taking a device, an object or an instance out of service and back.
#include "connection/commands/user_commands.h"
#include "connection/connection_thread.h"

namespace torvin {
namespace {
using C = ConnectionCommand;
using R = CommandOutcome::Result;

bool IsSet(ConnectionCommand c) {
    return c == C::SET_INSTANCE_OOS || c == C::SET_OBJECT_OOS || c == C::SET_DEVICE_OOS;
}
}  // namespace

void CTorvinConnectionThread::HandleOutOfService() {
    host_.SetTrayIcon(IConnectionHost::TrayImage::LoggedIn, 0);
    const ConnectionCommand command = current_.command;
    CMonitorNode* node = CurrentNode();
    std::optional<std::string> request =
        node ? NodeCommandRequest(command, FactsOf(*node)) : std::nullopt;
    if (!request) {
        QueueCommand(C::AUTHENTICATED);
        return FinishCommand(R::NothingSent, "the item is no longer in the tree");
    }
    if (!UserCall(*request)) return UserCallFailed(Ending::E, OutOfServiceAction(command));
    const std::string reply = lastReply_;
    {
        // Devices and objects cascade to what they hold.
        auto lock = store_.Lock();
        if (store_.Contains(node)) node->SetOutOfService(IsSet(command));
    }
    SetRefreshCountdown(0);
    // The open chart of an instance taken out of service shows the event that marks it.
    if (command == C::SET_INSTANCE_OOS && node->GetKind() == NodeKind::Instance &&
        HasChartWindow(node->id) &&
        !RefreshChartDays(node->id, static_cast<CInstanceNode*>(node), PARSE_EVENTS))
        return FinishCommand(R::Done, reply);
    QueueCommand(C::AUTHENTICATED);
    FinishCommand(R::Done, reply);
}

}  // namespace torvin
