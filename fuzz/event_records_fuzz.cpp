// The event-side record readers under arbitrary replies. The first byte picks the reader
// (events, sticky notes, shipments, note data); the rest is the reply. A reader must return
// -1 or the number of records it kept, and every kept record must hold checked fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/wire_fields.h"
#include "events/compliance_journal.h"
#include "events/event_record.h"
#include "events/server_call.h"

namespace {

using namespace torvin;

// Answers every "gusr" with a fixed address and fails one in three, so both paths run.
class Server : public IServerCall {
  public:
    bool Call(const std::string& command, std::string& reply) override {
        if (++calls_ % 3 == 0) return false;
        reply = "+OK 1 Records\r\n" + command.substr(5, 38) + ";a@b;a@b;n\r\n.\r\n";
        return true;
    }

  private:
    int calls_ = 0;
};

void Check(bool ok) {
    if (!ok) std::abort();
}

bool IsTimeKey(const std::string& s) {
    return s.size() == 14 && IsNumericField(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    Server server;
    UserEmailCache cache;
    switch (data[0] % 4) {
        case 0: {
            std::vector<EventRecord> events;
            const int n = CEventUtils::ParseEvents(reply, events);
            Check(n == -1 || n == static_cast<int>(events.size()));
            for (const EventRecord& e : events) {
                Check(IsIdentifierField(e.instanceId) && IsTimeKey(e.startTime));
                Check(e.endTimeText.empty() ? e.endTime.empty() : IsTimeKey(e.endTime));
            }
            break;
        }
        case 1: {
            std::vector<StickyNoteRecord> notes;
            const int n = CEventUtils::ParseStickyNotes(server, reply, notes, cache);
            Check(n == -1 || n == static_cast<int>(notes.size()));
            for (const StickyNoteRecord& s : notes)
                Check(!s.text.empty() && IsTimeKey(s.time) && !s.userEmail.empty());
            break;
        }
        case 2: {
            std::vector<ShipmentRecord> shipments;
            const int n = CEventUtils::ParseShipmentRecord(reply, shipments);
            Check(n == -1 || n == static_cast<int>(shipments.size()));
            break;
        }
        default: {
            CComplianceJournal journal(server, ComplianceWindow::SupplierDelivery, cache);
            EventRecord e;
            e.eventId = 1;
            journal.SetEvent(e);
            journal.ParseNoteData(reply);
            journal.SetShipmentData(reply);
            journal.Open("instance");
            journal.JournalText();
            break;
        }
    }
    return 0;
}
