// Compliance events: posting a note, updating an event, the most recent event of an item and
// the manual temperatures of a delivery.
#include <ctime>

#include "common/trace.h"
#include "connection/commands/user_commands.h"
#include "connection/connection_thread.h"
#include "events/event_record.h"
#include "events/event_requests.h"

namespace torvin {
namespace {
using C = ConnectionCommand;
using R = CommandOutcome::Result;

std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}
}  // namespace

void CTorvinConnectionThread::HandleCreateNote() {
    auto* p = dynamic_cast<EventNoteParam*>(current_.param.get());
    if (!p || p->instanceKey.empty()) {
        QueueCommand(C::AUTHENTICATED);
        return FinishCommand(R::NothingSent, "no event");
    }
    // A copy after a reconnect keeps the first sending's time; the user's own retry (a new
    // command with the kept text) stamps its own.
    if (!p->stampTime || current_.attempt == 0) p->stampTime = LocalNow();
    if (!p->noteSent) {
        // A note sent again after a failed connection goes only when the journal has not
        // grown since the first sending; the count before each sending is what tells.
        if (!ReadBackBeforeResend(Ending::R, true)) return;
        std::string journal;
        if (!Call(GnotRequest(p->instanceKey, p->eventId), journal)) {
            if (link_->LastFailure().kind == LinkFailureKind::Negative) {
                p->journalEntries = -1;  // an event without a journal: nothing to count
            } else {
                return UserCallFailed(Ending::R, nullptr, std::nullopt, false);
            }
        } else {
            p->journalEntries = CountRecordLines(journal);
        }
        if (!UserCall(CreateNoteRequest(p->instanceKey, p->eventId, p->noteText)))
            return UserCallFailed(Ending::R, nullptr);
    }
    const std::string noteReply = lastReply_;
    if (std::optional<std::string> update =
            CreateNoteFollowUp(p->instanceKey, p->eventId, p->stampNow, p->status, *p->stampTime)) {
        if (!UserCall(*update)) {
            // The note is on the server: only its update is left to send again.
            auto rest = std::make_shared<EventNoteParam>(*p);
            rest->noteSent = true;
            QueuedCommand again = current_;
            again.param = rest;
            return UserCallFailed(Ending::R, nullptr, again);
        }
    }
    QueueCommand(C::AUTHENTICATED);
    FinishCommand(R::Done, noteReply);
}

void CTorvinConnectionThread::HandleUpdateEvent() {
    QueuePrevious();
    auto* p = dynamic_cast<EventNoteParam*>(current_.param.get());
    // The time stamped is that of the first sending, so a copy after a reconnect sets the same.
    if (p && (!p->stampTime || current_.attempt == 0)) p->stampTime = LocalNow();
    std::optional<std::string> request =
        p ? UpdateEventRequest(p->instanceKey, p->eventId, p->resolutionCode, p->resolutionText,
                               p->stampNow, *p->stampTime)
          : std::nullopt;
    if (!request || p->instanceKey.empty())
        return FinishCommand(R::NothingSent, "no event, or a resolution code outside 0 to 5");
    if (!UserCall(*request)) return UserCallFailed(Ending::P, nullptr);
    SetRefreshCountdown(0);
    if (HasChartWindow(p->instanceKey)) host_.ReloadChart(p->instanceKey);
    QueueCommand(C::AUTHENTICATED);
    FinishCommand(R::Done, lastReply_);
}

void CTorvinConnectionThread::HandleEditLastEvent() {
    QueuePrevious();
    CMonitorNode* node = CurrentNode();
    std::optional<std::string> request =
        node ? NodeCommandRequest(C::EDIT_LAST_EVENT, FactsOf(*node)) : std::nullopt;
    if (!request) {
        TraceF("ASSERT: EDIT_LAST_EVENT: bad node type %d for node %s",
               node ? KindValue(node->GetKind()) : 0, node ? node->id.c_str() : "");
        return FinishCommand(R::NothingSent, "no device, object or instance");
    }
    if (!UserCall(*request)) return UserCallFailed(Ending::P, nullptr);
    std::vector<EventRecord> events;
    if (CEventUtils::ParseEvents(lastReply_, events) != 1) {
        HostMessage m;
        m.text = "This instance does not have any events to edit";
        m.caption = "Unable to execute 'Edit Last Event'";
        m.icon = MessageIcon::Error;
        host_.ShowNotification(m);
        return FinishCommand(R::Done, lastReply_);
    }
    auto* instance =
        node->GetKind() == NodeKind::Instance ? static_cast<CInstanceNode*>(node) : nullptr;
    ShowEvent(events.front(), instance, false);
    FinishCommand(R::Done, lastReply_);
}

void CTorvinConnectionThread::HandleShipmentProperties() {
    auto* p = dynamic_cast<ShipmentPropertiesParam*>(current_.param.get());
    if (!p) {
        QueueCommand(C::AUTHENTICATED);
        return FinishCommand(R::NothingSent, "no delivery event");
    }
    static const char* const kNames[] = {"temp1", "temp2", "temp3"};
    for (std::size_t i = 0; i < 3; ++i) {
        std::string value;
        if (!p->GetProperty(kNames[i], value)) continue;
        if (!UserCall(ShipmentPropertyRequest(p->eventId, kNames[i], value))) {
            // What is left (this one and those after it) is what may be sent again.
            auto rest = std::make_shared<ShipmentPropertiesParam>();
            rest->eventId = p->eventId;
            for (std::size_t k = i; k < 3; ++k) {
                std::string v;
                if (p->GetProperty(kNames[k], v)) rest->properties.emplace_back(kNames[k], v);
            }
            QueuedCommand again = current_;
            again.param = rest;
            return UserCallFailed(Ending::R, nullptr, again);
        }
    }
    QueueCommand(C::AUTHENTICATED);
    FinishCommand(R::Done, lastReply_);
}

}  // namespace torvin
