// An event's journal loaded for a front end that shows or saves it as text.
#include "common/trace.h"
#include "connection/connection_thread.h"
#include "events/compliance_journal.h"
#include "events/event_requests.h"
#include "events/server_call.h"

namespace torvin {

void CTorvinConnectionThread::RequestEventJournal(const EventRecord& event) {
    {
        std::lock_guard lock(queueMutex_);
        journalRequests_.push_back(event);
    }
    wakeCv_.notify_all();
}

void CTorvinConnectionThread::RunJournalRequests() {
    // They wait for a logged-in session.
    if (!CanLoadChildren()) return;
    std::vector<EventRecord> requests;
    {
        std::lock_guard lock(queueMutex_);
        requests.swap(journalRequests_);
    }
    struct Server : IServerCall {
        CTorvinConnectionThread& t;
        explicit Server(CTorvinConnectionThread& th) : t(th) {}
        bool Call(const std::string& command, std::string& out) override {
            return t.Call(command, out);
        }
    } server(*this);
    for (const EventRecord& event : requests) {
        CComplianceJournal journal(server, ComplianceWindowFor(event.eventType));
        journal.SetEvent(event);
        std::string reply;
        const std::string gnot = GnotRequest(event.instanceId, event.eventId);
        if (!server.Call(gnot, reply)) {
            TraceF("ERROR: MakeTMSCall failed with command: %s", gnot.c_str());
            host_.ShowEventJournal(event, false, reply.empty() ? "no reply to gnot" : reply);
            continue;
        }
        if (!journal.SetNoteData(reply)) {
            host_.ShowEventJournal(event, false, "the notes of the event could not be read");
            continue;
        }
        const std::string ship = GetShipmentForEventRequest(event.eventId);
        if (!server.Call(ship, reply)) {
            TraceF("ERROR: MakeTMSCall failed with command: %s", ship.c_str());
            host_.ShowEventJournal(event, false,
                                   reply.empty() ? "no reply to GETSHIPMENTFOREVENT" : reply);
            continue;
        }
        if (!journal.SetShipmentData(reply))
            Trace("WARNING: aMF->m_CurrentComplianceEventDialog->SetShipmentData returned false");
        // The instance's name as the tree shows it.
        std::string name;
        {
            auto lock = store_.Lock();
            for (CMonitorNode* n = store_.Head(); n; n = n->Next()) {
                if (n->GetKind() == NodeKind::Instance && n->id == event.instanceId) {
                    name = n->GetQualifiedName(4);
                    break;
                }
            }
        }
        journal.Open(name);
        host_.ShowEventJournal(event, true, journal.JournalText());
    }
}

}  // namespace torvin
