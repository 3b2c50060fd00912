// Commands to a device (the command dialog and the command it sends) and the site map.
#include "common/trace.h"
#include "connection/commands/user_commands.h"
#include "connection/connection_thread.h"

namespace torvin {
namespace {
using C = ConnectionCommand;
using R = CommandOutcome::Result;
// The same text serves as the user's notice and as the finish text of the command, so both say the
// same thing.
constexpr const char* kNoSiteMapDeviceText =
    "There is no device for this item, so it has no site map";
}  // namespace

// The server is asked for the commands the item accepts, and they are shown in a dialog. The
// chosen command is then queued as a separate SEND_COMMAND_REQUEST for the same key. The finish
// carries that queued token, so this step's outcome points to the send.
void CTorvinConnectionThread::HandleMakeCommandRequest() {
    QueuePrevious();
    CMonitorNode* node = CurrentNode();
    if (!node) return FinishCommand(R::NothingSent, "the item is no longer in the tree");
    TreeItemDetails details;
    {
        // The store is locked only while the details are copied; the server call below runs
        // without the lock.
        auto lock = store_.Lock();
        details = DetailsOf(*node);
    }
    // The dialog opens even when the server does not answer, with the usual two commands.
    std::string reply = UserCall(*NodeCommandRequest(C::MAKE_COMMAND_REQUEST, FactsOf(*node)))
                            ? lastReply_
                            : std::string("on;off;");
    const NodeKey key = current_.key;
    auto request = std::make_shared<CCommandRequest>(key, details, reply);
    if (!Ask(request, &IConnectionHost::PostCommandRequest))
        return FinishCommand(R::NothingSent, "cancelled");
    auto param = std::make_shared<DeviceCommandParam>();
    param->command = request->Answered();
    // SEND_COMMAND_REQUEST has the Never repeat rule, so once it may have reached the device it is
    // not sent again after a lost connection.
    const CommandToken send = Queue(C::SEND_COMMAND_REQUEST, key, param);
    FinishCommand(R::Done, reply, send);
}

void CTorvinConnectionThread::HandleSendCommandRequest() {
    QueuePrevious();
    CMonitorNode* node = CurrentNode();
    // A missing param, or one of another type, ends with NothingSent and no server call.
    auto* p = dynamic_cast<DeviceCommandParam*>(current_.param.get());
    if (!node || !p) return FinishCommand(R::NothingSent, "no item or no command");
    if (!UserCall(SendCommandRequest(node->id, p->command)))
        return UserCallFailed(Ending::P, nullptr);
    FinishCommand(R::Done, lastReply_);
}

void CTorvinConnectionThread::HandleViewSitemap() {
    CMonitorNode* node = CurrentNode();
    // An empty id at level 2 ends the step before any server call: the user is notified only when
    // the node still exists, and the session goes back to AUTHENTICATED.
    if (!node || node->GetIdAt(2).empty()) {
        // (A group has no device of its own: GetIdAt(2) does not borrow another group's.)
        QueueCommand(C::AUTHENTICATED);
        if (node) Notify(kNoSiteMapDeviceText, MessageIcon::Information);
        return FinishCommand(R::NothingSent, kNoSiteMapDeviceText);
    }
    const std::string deviceId = node->GetIdAt(2);
    if (!UserCall(*NodeCommandRequest(C::VIEW_SITEMAP, FactsOf(*node))))
        return UserCallFailed(Ending::R, nullptr);
    SiteMapPairs pairs;
    // A negative count means the reply could not be read. Zero means the device has no map. Any
    // positive count, for example 3, hands all the pairs to the host.
    const int n = ParseSiteMapInfo(lastReply_, pairs);
    if (n < 0) {
        TraceF("ERROR:  parsing sitemap info: %s", lastReply_.c_str());
        FinishCommand(R::Failed, "the site map reply could not be read");
        // A failed parse ends in error recovery, not in the AUTHENTICATED that the other endings
        // queue.
        RecoverFromTMSError();
        return;
    }
    if (n == 0) {
        Notify("There is no site map associated with this device", MessageIcon::Error);
    } else {
        host_.ShowSiteMap(deviceId, pairs);
    }
    QueueCommand(C::AUTHENTICATED);
    FinishCommand(R::Done, lastReply_);
}

}  // namespace torvin
