// Acknowledging alarms and deleting inactive metrics of a device, an object or an instance,
// and the return to the logged-in state after a dialog.
#include "connection/commands/command_table.h"
#include "connection/commands/user_commands.h"
#include "connection/connection_thread.h"

namespace torvin {
namespace {
using C = ConnectionCommand;
using R = CommandOutcome::Result;
}  // namespace

void CTorvinConnectionThread::HandleAlarmCommand() {
    host_.SetTrayIcon(IConnectionHost::TrayImage::LoggedIn, 0);
    CMonitorNode* node = CurrentNode();
    std::optional<std::string> request =
        node ? NodeCommandRequest(current_.command, FactsOf(*node)) : std::nullopt;
    if (!request) {
        QueueCommand(C::AUTHENTICATED);
        return FinishCommand(R::NothingSent, "the item is no longer in the tree");
    }
    // A deletion sent again after a failed connection goes only when its metrics are still
    // there (acknowledgements are sent again as they are: a copy changes nothing).
    if (ConnectionCommandTable::Repeat(current_.command) == RepeatRule::CheckFirst &&
        !ReadBackBeforeResend(Ending::R, true))
        return;
    if (!UserCall(*request)) return UserCallFailed(Ending::R, nullptr);
    SetRefreshCountdown(0);
    QueueCommand(C::AUTHENTICATED);
    FinishCommand(R::Done, lastReply_);
}

void CTorvinConnectionThread::HandleResumeAuthenticated() {
    // The pending-dialog flag of the desktop: the periodic refresh may run again.
    SetRefreshEnabled(true);
    QueueCommand(C::AUTHENTICATED);
}

}  // namespace torvin
