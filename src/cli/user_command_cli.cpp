#include "cli/user_command_cli.h"

#include <cstdlib>

#include "chart/chart_model.h"
#include "events/compliance_journal.h"
#include "events/note_markup.h"

namespace torvin::cli {
namespace {
using C = ConnectionCommand;

std::string Join(const std::vector<std::string>& names, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to && i < names.size(); ++i)
        s += (i > from ? " | " : "") + names[i];
    return s;
}

std::string OneLine(std::string s) {
    for (std::size_t p; (p = s.find("\r\n")) != std::string::npos;) s.replace(p, 2, " / ");
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}
}  // namespace

std::optional<ConnectionCommand> CommandFor(const std::string& verb, NodeKind kind) {
    const int k = kind == NodeKind::Device     ? 0
                  : kind == NodeKind::Object   ? 1
                  : kind == NodeKind::Instance ? 2
                                               : -1;
    if (k < 0) return std::nullopt;
    static const C ack[] = {C::ACKALARMS, C::ACK_OBJECT_ALARMS, C::ACK_INSTANCE_ALARMS};
    static const C oos[] = {C::SET_DEVICE_OOS, C::SET_OBJECT_OOS, C::SET_INSTANCE_OOS};
    static const C ins[] = {C::UNSET_DEVICE_OOS, C::UNSET_OBJECT_OOS, C::UNSET_INSTANCE_OOS};
    static const C del[] = {C::DELETEINACTIVE, C::DELETE_INACTIVE_OBJECT,
                            C::DELETE_INACTIVE_INSTANCE};
    if (verb == "ack") return ack[k];
    if (verb == "oos") return oos[k];
    if (verb == "in-service") return ins[k];
    if (verb == "delete-inactive") return del[k];
    return std::nullopt;
}

std::vector<std::string> ConfirmationTexts(const std::string& verb, const NodeView& node,
                                           const std::vector<std::string>& p) {
    const std::string device = Join(p, 1, 2);
    const std::string object = Join(p, 1, 3);
    const std::string metric = Join(p, 1, 4);
    if (verb == "ack") {
        switch (node.kind) {
            case NodeKind::Device:
                return {"You are about to acknowledge all the alarms for device:\r\n\r\n" + device +
                        "\r\n\r\n Are you sure?"};
            case NodeKind::Object:
                return {"You are about to acknowledge all the alarms for object:\r\n\r\n" + object +
                        "\r\n\r\n Are you sure?"};
            case NodeKind::Instance:
                return {"You are about to acknowledge the current alarm for metric:\r\n\r\n" +
                        metric + "\r\n\r\n Are you sure?"};
            default:
                return {};
        }
    }
    if (verb != "delete-inactive") return {};
    std::string first, what, name;
    switch (node.kind) {
        case NodeKind::Device:
            first = "You are about to delete all inactive instances for device:\r\n\r\n" + device;
            what = "delete all inactive instances for device";
            name = device;
            break;
        case NodeKind::Object:
            first = "You are about to delete all inactive instances in object:\r\n\r\n" + object;
            what = "delete all inactive instances in object";
            name = object;
            break;
        case NodeKind::Instance:
            first = "You are about to delete inactive metric:\r\n\r\n" + metric;
            what = "delete inactive metric";
            name = metric;
            break;
        default:
            return {};
    }
    std::vector<std::string> texts{first + "\r\n\r\n Are you sure?"};
    // An unavailable node needs one answer; any other all three.
    if (node.alarmLevel == 10) return texts;
    texts.push_back("!!CAUTION!! : You are about to " + what + ":\r\n\r\n" + name +
                    "\r\n\r\n This might result in catastrophic consequences. Are you sure? ");
    texts.push_back("!!POTENTIAL DANGER!! : You are about to " + what + ":\r\n\r\n" + name +
                    "\r\n\r\n This might result in catastrophic consequences which might cause "
                    "some unrepairable damages. Are you sure you want to continue? ");
    return texts;
}

bool LooksLikeId(const std::string& target) {
    return target.size() == 38 && target.front() == '{' && target.back() == '}';
}

const NodeView* FindNode(const TreeSnapshot& snapshot, const std::string& target) {
    if (LooksLikeId(target)) {
        for (const NodeView& n : snapshot.nodes)
            if (n.id() == target && n.kind != NodeKind::Object) return &n;
        return nullptr;
    }
    const std::vector<std::string> names = SplitNodePath(target);
    for (const NodeView& n : snapshot.nodes) {
        if (n.depth + 1 != static_cast<int>(names.size())) continue;
        const std::vector<std::string> path = snapshot.PathOf(n);
        if (path.size() != names.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i + 1 < names.size() && same; ++i) same = path[i] == names[i];
        const std::string& last = names.back();
        if (same && (path.back() == last || n.name() == last || n.description() == last)) return &n;
    }
    return nullptr;
}

const EventRecord* FindEvent(const TreeSnapshot& snapshot, std::int32_t id) {
    for (const EventRecord& e : snapshot.openEvents)
        if (e.eventId == id) return &e;
    return nullptr;
}

std::optional<std::int32_t> ParseEventId(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

std::vector<std::string> EventLines(const TreeSnapshot& snapshot) {
    std::vector<std::string> out;
    for (const EventRecord& e : snapshot.openEvents) {
        const NodeView* instance = snapshot.FindInstance(e.instanceId);
        out.push_back(std::to_string(e.eventId) + "  " + SeverityText(e.priority) + "  " +
                      e.startTimeText + "  " + EndTimeShown(e.endTimeText) + "  " +
                      InstanceLabel(e.label1,
                                    instance ? std::string(instance->name()) : e.instanceId,
                                    e.label2));
    }
    return out;
}

std::shared_ptr<EventNoteParam> BuildNoteParam(const EventRecord& event, const std::string& text,
                                               const std::vector<int>& actions, bool close,
                                               std::string& error) {
    std::string recommendation;
    std::vector<CompletedAction> recommended;
    Parse_CorrectiveActions(event.correctiveActions, recommendation, recommended);
    AddNoteInput in;
    in.freeText = text;
    in.severity = event.priority;
    in.boxes = ActionBoxesFor(recommended, {});
    in.checked.assign(in.boxes.size(), false);
    for (int a : actions) {
        if (a < 0 || static_cast<std::size_t>(a) >= in.boxes.size() || !in.boxes[a].visible) {
            error = "event " + std::to_string(event.eventId) + " has no action " +
                    std::to_string(a) + " (it has " + std::to_string(recommended.size()) + ")";
            return nullptr;
        }
        in.checked[a] = true;
    }
    NotePost post = BuildAddNote(in);
    if (post.note.empty()) {
        error = "nothing to post: give a text or an action";
        return nullptr;
    }
    auto p = std::make_shared<EventNoteParam>();
    p->instanceKey = event.instanceId;
    p->eventId = event.eventId;
    p->noteText = post.note;
    p->stampNow = close || post.stampNow;
    return p;
}

std::vector<std::string> ThresholdLines(const std::string& reply) {
    ChartModel model(ChartInstance{});
    model.ParseThreshold(reply);
    const InstanceThresholds& t = model.instance.thresholds;
    auto num = [](double v) {
        char b[64];
        std::snprintf(b, sizeof b, "%.2f", v);
        return std::string(b);
    };
    static const char* const kNames[6] = {"upper green", "upper yellow", "upper red",
                                          "lower green", "lower yellow", "lower red"};
    std::vector<std::string> out{std::string("enabled: ") + (t.enabled ? "true" : "false"),
                                 "mode: " + std::to_string(t.mode)};
    for (int i = 0; i < 6; ++i) out.push_back(std::string(kNames[i]) + ": " + num(t.values[i]));
    return out;
}

std::vector<std::string> StickyNoteLines(const std::vector<StickyNoteRecord>& notes) {
    std::vector<std::string> out;
    for (const StickyNoteRecord& n : notes) {
        out.push_back(std::to_string(n.noteId) + "  " + n.timeText + "  " + n.userEmail + "  " +
                      n.objectName + " | " + n.metricName + "  " + OneLine(n.text));
    }
    return out;
}

std::string ReplyLine(const std::string& reply) {
    std::string s = reply.substr(0, reply.find('\n'));
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

}  // namespace torvin::cli
