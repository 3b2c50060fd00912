// Reading back what the server holds before a command that must not be done twice is sent
// again: the connection failed after its first sending, so the server may have carried it out
// with only the reply lost.
#include <ctime>

#include "common/trace.h"
#include "connection/commands/user_commands.h"
#include "connection/connection_thread.h"
#include "connection/tree_records.h"
#include "events/event_record.h"
#include "events/event_requests.h"
#include "events/server_call.h"

namespace torvin {
namespace {
using C = ConnectionCommand;

std::string NoteTimeKey(const std::tm& t) {
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &t);
    return text;
}
}  // namespace

CTorvinConnectionThread::Held CTorvinConnectionThread::ReadBack() {
    using Held = CTorvinConnectionThread::Held;
    IServerCall& server = *this;
    CMonitorNode* node = CurrentNode();
    const ConnectionCommand command = current_.command;
    std::string reply;

    if (command == C::SEND_CREATE_NOTE) {
        // The journal only grows: more entries than before the note went means it arrived.
        auto* p = dynamic_cast<EventNoteParam*>(current_.param.get());
        if (!p || p->journalEntries < 0) return Held::Unknown;
        if (!Call(GnotRequest(p->instanceKey, p->eventId), reply)) return Held::Failed;
        const std::int32_t now = CountRecordLines(reply);
        if (now > p->journalEntries) return Held::Present;
        p->journalEntries = now;
        return Held::Absent;
    }

    if (command == C::SEND_CREATE_STICKYNOTE || command == C::DELETE_STICKYNOTE) {
        auto* p = dynamic_cast<StickyNoteParam*>(current_.param.get());
        std::optional<std::string> request =
            node ? NodeCommandRequest(C::SHOW_STICKYNOTES, FactsOf(*node)) : std::nullopt;
        if (!p) return Held::Unknown;
        // A deletion without the item it was listed under cannot be looked up; a copy
        // deletes nothing else (note ids are not reused), and its refusal says it is gone.
        if (!request) return command == C::DELETE_STICKYNOTE ? Held::SendCopy : Held::Unknown;
        if (!Call(*request, reply)) return Held::Failed;
        std::vector<StickyNoteRecord> notes;
        if (CEventUtils::ParseStickyNotes(server, reply, notes) < 0) return Held::Unknown;
        if (command == C::DELETE_STICKYNOTE) {
            for (const StickyNoteRecord& n : notes)
                if (n.noteId == p->noteId) return Held::Absent;
            return Held::Present;
        }
        const std::string when = NoteTimeKey(p->time);
        for (const StickyNoteRecord& n : notes)
            if (n.text == p->text && n.time == when) return Held::Present;
        return Held::Absent;
    }

    if (command == C::DELETEINACTIVE || command == C::DELETE_INACTIVE_OBJECT ||
        command == C::DELETE_INACTIVE_INSTANCE) {
        if (!node) return Held::Unknown;
        const NodeKind kind = node->GetKind();
        // A device's or group's copy deletes what is inactive when it arrives and is answered
        // like the first: sent again.
        if (kind != NodeKind::Instance && kind != NodeKind::Object) return Held::SendCopy;
        std::string deviceId, objectName, key;
        {
            auto lock = store_.Lock();
            deviceId = node->GetIdAt(KindValue(NodeKind::Device));
            objectName = node->GetNameAt(KindValue(NodeKind::Object));
            key = node->id;
        }
        if (deviceId.empty() || objectName.empty()) return Held::Unknown;
        if (!Call("ists2_1 " + deviceId + " " + objectName + "\r\n", reply)) return Held::Failed;
        std::vector<std::unique_ptr<CInstanceNode>> instances;
        if (ParseInstanceRecords(reply, instances) < 0) return Held::Unknown;
        for (const auto& i : instances) {
            if (kind == NodeKind::Instance && i->id == key)
                return i->severity == 10 ? Held::Absent : Held::Unknown;
            if (kind == NodeKind::Object && i->severity == 10) return Held::Absent;
        }
        return Held::Present;
    }
    return Held::Unknown;
}

}  // namespace torvin
