// An event's journal loaded for a front end: a journal window, or a text to show or save.
#include <memory>

#include "common/trace.h"
#include "connection/connection_thread.h"
#include "events/compliance_journal.h"
#include "events/event_requests.h"
#include "events/server_call.h"

namespace torvin {

// Other threads can call this. The event is appended under queueMutex_, and the connection thread
// is woken after the lock is released.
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
        // The swap empties the shared queue while locked, so the server calls below run without
        // holding queueMutex_. Requests added meanwhile wait for the next run.
        requests.swap(journalRequests_);
    }
    IServerCall& server = *this;
    for (const EventRecord& event : requests) {
        CComplianceJournal journal(server, ComplianceWindowFor(event.eventType));
        journal.SetEvent(event);
        // Each failure shows the journal state with false and a reason, then moves on to the next
        // event, so one bad event does not stop the rest.
        auto failed = [&](const std::string& why) {
            host_.ShowComplianceJournal(std::make_shared<ComplianceJournalState>(journal.State()),
                                        false, why);
        };
        std::string reply;
        const std::string gnot = GnotRequest(event.instanceId, event.eventId);
        if (!server.Call(gnot, reply)) {
            TraceF("ERROR: MakeTMSCall failed with command: %s", gnot.c_str());
            // When the reply is empty, a fixed text names the call that got no answer.
            failed(reply.empty() ? "no reply to gnot" : reply);
            continue;
        }
        if (!journal.SetNoteData(reply)) {
            failed("the notes of the event could not be read");
            continue;
        }
        const std::string ship = GetShipmentForEventRequest(event.eventId);
        if (!server.Call(ship, reply)) {
            TraceF("ERROR: MakeTMSCall failed with command: %s", ship.c_str());
            failed(reply.empty() ? "no reply to GETSHIPMENTFOREVENT" : reply);
            continue;
        }
        // Unreadable shipment data is only traced; the journal still opens.
        if (!journal.SetShipmentData(reply))
            Trace("WARNING: aMF->m_CurrentComplianceEventDialog->SetShipmentData returned false");
        // The instance's name as the tree shows it.
        std::string name;
        {
            auto lock = store_.Lock();
            // This is a linear scan of the store; when no instance matches, the name stays empty.
            for (CMonitorNode* n = store_.Head(); n; n = n->Next()) {
                if (n->GetKind() == NodeKind::Instance && n->id == event.instanceId) {
                    name = n->GetQualifiedName(4);
                    break;
                }
            }
        }
        journal.Open(name);
        // On success the host gets true and the journal's text in place of a reason.
        host_.ShowComplianceJournal(std::make_shared<ComplianceJournalState>(journal.State()), true,
                                    journal.JournalText());
    }
}

}  // namespace torvin
