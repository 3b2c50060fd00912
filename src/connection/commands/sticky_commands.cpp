// Sticky notes: the list of a device, an object or an instance, a new note, a deletion.
#include "common/trace.h"
#include "connection/commands/user_commands.h"
#include "connection/connection_thread.h"
#include "events/event_record.h"
#include "events/event_requests.h"
#include "events/note_markup.h"
#include "events/server_call.h"

namespace torvin {
namespace {
using C = ConnectionCommand;
using R = CommandOutcome::Result;

std::optional<StickyNoteTarget> TargetOf(NodeKind kind) {
    switch (kind) {
        case NodeKind::Device:
            return StickyNoteTarget::Device;
        case NodeKind::Object:
            return StickyNoteTarget::Object;
        case NodeKind::Instance:
            return StickyNoteTarget::Instance;
        default:
            return std::nullopt;
    }
}
}  // namespace

// Only a device, object or instance has sticky notes. Any other node, or none, queues the
// authenticated state and finishes with nothing sent.
void CTorvinConnectionThread::HandleShowStickyNotes() {
    CMonitorNode* node = CurrentNode();
    std::optional<StickyNoteTarget> target = node ? TargetOf(node->GetKind()) : std::nullopt;
    if (!target) {
        QueueCommand(C::AUTHENTICATED);
        return FinishCommand(R::NothingSent, "no device, object or instance");
    }
    // The target check above limits the node to the three kinds for which NodeCommandRequest
    // returns a request for SHOW_STICKYNOTES, so dereferencing it here never meets an empty
    // optional.
    if (!UserCall(*NodeCommandRequest(C::SHOW_STICKYNOTES, FactsOf(*node)))) {
        UserCallFailed(Ending::E, "Get sticky notes");
        return;
    }
    SetRefreshCountdown(0);
    QueueCommand(C::AUTHENTICATED);
    // The reply is copied before parsing, because the parser is given this thread as its server
    // interface and FinishCommand must report this call's reply.
    const std::string reply = lastReply_;
    IServerCall& server = *this;
    std::vector<StickyNoteRecord> notes;
    const int n = CEventUtils::ParseStickyNotes(server, reply, notes);
    // A negative count means the reply could not be parsed. The command is reported as failed
    // before the connection recovers.
    if (n < 0) {
        Trace("CEventUtils::ParseStickyNotes failed in case SHOW_STICKYNOTES");
        FinishCommand(R::Failed, "the sticky notes could not be read");
        RecoverFromTMSError();
        return;
    }
    // An empty list is still a success. The user gets a message instead of the notes window.
    if (n == 0) {
        Notify("No sticky notes were found in the selected item\nor sub-items under this item",
               MessageIcon::Information);
    } else {
        host_.ShowStickyNotes(current_.key, *target, notes);
    }
    FinishCommand(R::Done, reply);
}

void CTorvinConnectionThread::HandleCreateStickyNote() {
    QueuePrevious();
    CMonitorNode* node = CurrentNode();
    // p is null when the queued parameter is not a StickyNoteParam. The short-circuit in the check
    // below then stops before p->text is read.
    auto* p = dynamic_cast<StickyNoteParam*>(current_.param.get());
    std::optional<StickyNoteTarget> target = node ? TargetOf(node->GetKind()) : std::nullopt;
    std::optional<std::string> markup = p ? EncodeStickyNote(p->text) : std::nullopt;
    // A missing target or parameter gets the node message. A note that cannot be encoded or is
    // empty gets the characters message.
    if (!target || !markup || p->text.empty())
        return FinishCommand(R::NothingSent, !target || !p
                                                 ? std::string("no device, object or instance")
                                                 : std::string(kStickyNoteCharsMessage));
    // The next state was already queued by QueuePrevious, so the read-back is told not to queue it
    // again. A false return means the read-back has already finished the command.
    if (!ReadBackBeforeResend(Ending::P, false)) return;
    const NodeFacts f = FactsOf(*node);
    if (!UserCall(
            CreateStickyNoteRequest(*target, f.id, f.deviceId, f.objectName, p->time, *markup)))
        return UserCallFailed(Ending::P, nullptr);
    // The reply is copied because the chart refresh below makes calls of its own.
    const std::string reply = lastReply_;
    // The open chart of an instance shows the new note among those of its days.
    // (A failed call recovers the connection; the note itself was saved.)
    if (node->GetKind() == NodeKind::Instance && HasChartWindow(f.id))
        RefreshChartDays(f.id, static_cast<CInstanceNode*>(node), PARSE_STICKY_NOTES);
    FinishCommand(R::Done, reply);
}

void CTorvinConnectionThread::HandleDeleteStickyNote() {
    QueuePrevious();
    auto* p = dynamic_cast<StickyNoteParam*>(current_.param.get());
    // Deletion needs only the note's id from the parameter. The tree node plays no part.
    if (!p) return FinishCommand(R::NothingSent, "no sticky note");
    if (!ReadBackBeforeResend(Ending::P, false)) return;
    if (!UserCall(DeleteStickyNoteRequest(p->noteId))) return UserCallFailed(Ending::P, nullptr);
    FinishCommand(R::Done, lastReply_);
}

}  // namespace torvin
