/*
 * Applies the node menu table to nodes of a snapshot and formats what the server returns for
 * torvinctl's commands. ItemDetailsOf and ChainOf turn a NodeView and the nodes above it into the
 * NodeChain that BuildNodeMenu and ActionFor read. ActionForVerb and PageAddressOf then require
 * that the chosen menu item is present, not removed and enabled before they use its action.
 * FindNode resolves a GUID text or a typed path to a NodeView, which ChainOf needs. The remaining
 * functions turn events, notes, thresholds, sticky notes and reply text into printable lines.
 */
#include "cli/user_command_cli.h"

#include <cstdlib>

#include "chart/chart_model.h"
#include "events/compliance_journal.h"
#include "events/note_markup.h"
#include "tree/tree_view_state.h"

namespace torvin::cli {
namespace {
using C = ConnectionCommand;

// CRLF pairs are replaced first. Replacing lone characters first would turn each CRLF into two
// spaces. Example: "a\r\nb\nc" becomes "a / b c".
std::string OneLine(std::string s) {
    for (std::size_t p; (p = s.find("\r\n")) != std::string::npos;) s.replace(p, 2, " / ");
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}
}  // namespace

TreeItemDetails ItemDetailsOf(const NodeView& n) {
    TreeItemDetails d;
    d.kind = n.kind;
    d.id = n.id();
    d.name = n.name();
    d.description = n.description();
    d.alarmLevel = n.alarmLevel;
    d.eventSeverity = n.eventSeverity;
    d.state = n.state;
    d.outOfService = n.outOfService;
    // The menu's enabled and removed states come from these flags, not from the fields copied
    // above.
    ApplyMenuFlags(n.menuFlags, d);
    d.deviceCount = n.deviceCount;
    d.groupType = n.groupType();
    d.ip = n.ip();
    d.os = n.os();
    d.applications = n.applications();
    d.deviceType = n.deviceType();
    d.value = n.value();
    d.dataType = n.dataType;
    d.instanceId = n.instanceId;
    return d;
}

// Only ancestors fill the group, device and object slots; the node's own kind does not. A device
// node therefore sets only `chain.group`. If one kind appears twice on the way up, the higher node
// overwrites the lower.
NodeChain ChainOf(const TreeSnapshot& snapshot, const NodeView& node) {
    NodeChain chain;
    chain.node = ItemDetailsOf(node);
    chain.path = snapshot.PathOf(node);
    // Parents come before their children, so the walk ends (and a bad index stops it).
    const NodeView* at = &node;
    // Parents precede their children in the same node vector, so the pointer comparison makes
    // every step move strictly toward the front. A parent at or after the node ends the walk
    // instead of looping.
    for (const NodeView* up = snapshot.ParentOf(*at); up && up < at;
         at = up, up = snapshot.ParentOf(*at)) {
        switch (up->kind) {
            case NodeKind::Group:
                chain.group = ItemDetailsOf(*up);
                break;
            case NodeKind::Device:
                chain.device = ItemDetailsOf(*up);
                break;
            case NodeKind::Object:
                chain.object = ItemDetailsOf(*up);
                break;
            default:
                break;
        }
    }
    return chain;
}

namespace {
std::string Quoted(const NodeMenuItem& item) {
    return "\"" + MenuTextWithoutAccessKey(item.text) + "\"";
}
}  // namespace

VerbAction ActionForVerb(const std::string& verb, const NodeChain& chain,
                         const MenuContext& context) {
    VerbAction v;
    const NodeCommandId id = ItemForVerb(verb, chain.node.kind);
    if (id == NodeCommandId::None) {
        v.refusal = verb + " needs a device, an object or a metric";
        return v;
    }
    // The item must be in the menu built for this very chain and context. A kind that has an id
    // for the verb may still lack the item in its menu.
    const std::vector<NodeMenuItem> menu = BuildNodeMenu(chain, context);
    const NodeMenuItem* item = nullptr;
    for (const NodeMenuItem& i : menu)
        if (i.id == id) item = &i;
    if (!item) {
        v.refusal = "the menu of this item offers no " + verb;
        return v;
    }
    if (item->removed || !item->enabled) {
        v.refusal = Quoted(*item) +
                    (item->removed ? " is not offered here: " : " is greyed here: ") + item->reason;
        return v;
    }
    NodeAction a = ActionFor(id, chain, context);
    // Only actions that queue a server command can be done by a verb. Pages and charts are
    // refused.
    if (a.type != NodeAction::Type::Queue) {
        v.refusal = verb + " cannot be done here";
        return v;
    }
    v.command = a.command;
    // The metric's one item toggles; a verb says which way.
    if (id == NodeCommandId::InstanceService)
        v.command = verb == "oos" ? ConnectionCommand::SET_INSTANCE_OOS
                                  : ConnectionCommand::UNSET_INSTANCE_OOS;
    // The questions are built after the toggle, so they match the command that will actually be
    // sent.
    v.confirmations = ConfirmationTexts(v.command, chain);
    return v;
}

std::vector<std::string> MenuLines(const std::vector<NodeMenuItem>& items) {
    std::vector<std::string> out;
    for (const NodeMenuItem& i : items) {
        // Removed is checked before enabled, so a removed item reads "removed" whatever its
        // enabled flag is.
        std::string state = i.removed   ? "removed: " + i.reason
                            : i.enabled ? std::string("enabled")
                                        : "greyed: " + i.reason;
        out.push_back(std::to_string(static_cast<std::int32_t>(i.id)) + "  " + i.text + "  " +
                      state);
    }
    return out;
}

std::string PageAddressOf(const NodeChain& chain, const std::string& name,
                          const MenuContext& context, const SignInInfo& signIn,
                          std::string& error) {
    const std::vector<NodeMenuItem> menu = BuildNodeMenu(chain, context);
    const NodeMenuItem* item = FindMenuItem(menu, name);
    if (!item) {
        error = "the menu of this item has no \"" + name + "\" (see torvinctl menu)";
        return {};
    }
    if (item->removed || !item->enabled) {
        error = Quoted(*item) + (item->removed ? " is not offered here: " : " is greyed here: ") +
                item->reason;
        return {};
    }
    const NodeAction a = ActionFor(item->id, chain, context);
    // An external page's address is returned as it is, with no credentials added.
    if (a.type == NodeAction::Type::ExternalPage) return a.address;
    if ((a.type == NodeAction::Type::Page || a.type == NodeAction::Type::Queue) &&
        !a.address.empty()) {
        // An empty address sets `error` but is still returned, so callers test the returned string
        // and not `error` alone.
        std::string address = SignInAddress(SignInForm::Remote, signIn, a.address, context.rules);
        if (address.empty()) error = "no server to build the address with";
        return address;
    }
    error = Quoted(*item) + " opens no page";
    if (a.type == NodeAction::Type::Queue)
        error += " (it sends " + std::string(ConnectionCommandName(a.command)) + ")";
    else if (a.type == NodeAction::Type::Chart)
        error += " (it opens a chart)";
    return {};
}

bool LooksLikeId(const std::string& target) {
    // Only the length and the braces are checked: 36 GUID characters plus "{" and "}" make 38. The
    // characters in between are not checked.
    return target.size() == 38 && target.front() == '{' && target.back() == '}';
}

namespace {

// A path segment names the item by the text the tree shows, its name or its description (an
// object is shown by its description and named by its name).
bool SegmentNames(const NodeView& n, const std::string& segment) {
    return n.pathName() == segment || n.name() == segment || n.description() == segment;
}

// A path as it is typed: "/" between the names, "\\/" within one.
std::string TypedPath(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += '/';
        for (char c : names[i]) {
            // Example: {"A", "B/C"} gives "A/B\/C".
            if (c == '/') out += '\\';
            out += c;
        }
    }
    return out;
}

}  // namespace

const NodeView* FindNode(const TreeSnapshot& snapshot, const std::string& target,
                         std::string* ambiguity) {
    if (ambiguity) ambiguity->clear();
    // An id never resolves to an object. The first non-object node whose id matches is returned.
    if (LooksLikeId(target)) {
        for (const NodeView& n : snapshot.nodes)
            if (n.id() == target && n.kind != NodeKind::Object) return &n;
        return nullptr;
    }
    const std::vector<std::string> names = SplitNodePath(target);
    std::vector<const NodeView*> found;
    for (const NodeView& n : snapshot.nodes) {
        // Only nodes exactly as deep as the path are candidates: "G/D/O" has three segments, so it
        // checks nodes at depth 2.
        if (n.depth + 1 != static_cast<int>(names.size())) continue;
        bool same = true;
        const NodeView* at = &n;
        // Segments are matched from the last one upward, with the candidate first and then each
        // parent in turn.
        for (std::size_t i = names.size(); i-- > 0 && same;) {
            same = at && SegmentNames(*at, names[i]);
            const NodeView* up = at ? snapshot.ParentOf(*at) : nullptr;
            // Uses the same front-ward guard as ChainOf: a parent that does not come earlier ends
            // the chain as null.
            at = up && up < at ? up : nullptr;
        }
        // `at` is null once every segment has matched, which means the top segment matched a node
        // with no usable parent.
        if (same && at == nullptr) found.push_back(&n);
    }
    // When nothing matches, `ambiguity` stays empty because it was cleared on entry. Only two or
    // more matches fill it.
    if (found.size() == 1) return found.front();
    if (found.size() > 1 && ambiguity) {
        *ambiguity = "\"" + target + "\" names " + std::to_string(found.size()) + " items (";
        for (std::size_t i = 0; i < found.size(); ++i)
            *ambiguity += (i ? ", " : "") + TypedPath(snapshot.PathOf(*found[i]));
        *ambiguity += "): give the path as the tree shows it";
    }
    return nullptr;
}

const EventRecord* FindEvent(const TreeSnapshot& snapshot, std::int32_t id) {
    for (const EventRecord& e : snapshot.openEvents)
        if (e.eventId == id) return &e;
    return nullptr;
}

std::optional<std::int32_t> ParseEventId(const std::string& text) {
    // Nine digits at most keep the value at or below 999,999,999, so it fits in int32_t. Signs,
    // spaces and an empty text give nullopt.
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

std::vector<std::string> EventLines(const TreeSnapshot& snapshot) {
    std::vector<std::string> out;
    for (const EventRecord& e : snapshot.openEvents) {
        const NodeView* instance = snapshot.FindInstance(e.instanceId);
        // Falls back to the raw instance id when the snapshot does not hold the instance.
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
        // Each index counts into the boxes built from the event's recommended actions and must
        // name a visible box. The first bad index stops the build with an error and null.
        if (a < 0 || static_cast<std::size_t>(a) >= in.boxes.size() || !in.boxes[a].visible) {
            error = "event " + std::to_string(event.eventId) + " has no action " +
                    std::to_string(a) + " (it has " + std::to_string(recommended.size()) + ")";
            return nullptr;
        }
        // A repeated index just sets the same box again.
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
    // `close` forces a time stamp even when the note itself would not carry one.
    p->stampNow = close || post.stampNow;
    return p;
}

std::vector<std::string> ThresholdLines(const std::string& reply) {
    // The reply is parsed into a ChartModel built on an empty instance, and only its thresholds
    // are read.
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
    // The six values always print with two decimals, so 80 prints as "80.00". Messages are listed
    // afterwards, only the non-empty ones, each flattened to a single line.
    for (int i = 0; i < 6; ++i) out.push_back(std::string(kNames[i]) + ": " + num(t.values[i]));
    for (int i = 0; i < 6; ++i)
        if (!t.messages[i].empty())
            out.push_back(std::string(kNames[i]) + " message: " + OneLine(t.messages[i]));
    return out;
}

std::array<std::string, 6> CurrentThresholdMessages(const std::string& reply) {
    ChartModel model(ChartInstance{});
    model.ParseThreshold(reply);
    // Messages are returned as parsed, line breaks included, unlike ThresholdLines.
    return model.instance.thresholds.messages;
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
    // With no '\n', find gives npos and the whole reply is kept. Example: "OK 3\r\nmore" gives "OK
    // 3" once the trailing '\r' is stripped.
    std::string s = reply.substr(0, reply.find('\n'));
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

}  // namespace torvin::cli
