// torvinctl's user commands without a server: the node menus' rights and pages applied to a
// snapshot's nodes, finding a node by path or id, and the note a command line builds.
#include "cli/user_command_cli.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tree/tree_view_state.h"

namespace torvin::cli {
namespace {

using C = ConnectionCommand;

// Only the last path segment is stored, as both the path name and the name, so a node's place in
// the tree comes from its order and depth alone. Depth is the path length minus one, so a
// one-segment path gives a root at depth 0. The path must not be empty, since back() is read.
NodeView View(NodeKind kind, const std::vector<std::string>& path, std::string id = {},
              AlarmLevel level = 0) {
    NodeView v;
    v.kind = kind;
    v.depth = static_cast<int>(path.size()) - 1;
    v.Set(NodeView::Text::PathName, path.back());
    v.Set(NodeView::Text::Name, path.back());
    v.Set(NodeView::Text::Id, id);
    v.alarmLevel = level;
    return v;
}

// Parents as a snapshot links them: the nearest earlier node one level up.
void LinkParents(TreeSnapshot& s) {
    // Depth 3 at index 3 finds index 2 at depth 2 and stops there. A root at depth 0 looks for
    // depth -1, finds none and keeps its default parent. The `j-- > 0` form runs j from i-1 down
    // to 0 without wrapping the unsigned index.
    for (std::size_t i = 0; i < s.nodes.size(); ++i)
        for (std::size_t j = i; j-- > 0;)
            if (s.nodes[j].depth == s.nodes[i].depth - 1) {
                s.nodes[i].parent = static_cast<std::int32_t>(j);
                break;
            }
}

// A snapshot of one branch as torvinctl holds it: the rights as bits, the device's texts.
TreeSnapshot Branch(std::uint8_t deviceFlags, AlarmLevel metricLevel = 5) {
    // The nodes are ordered group, device, object and metric, so LinkParents chains each one to
    // the one before it. Only the device carries the rights bits, and only the metric has commands
    // enabled. The object has no id. metricLevel sets the metric's alarm level, and 0 is the "no
    // alarm" case below.
    TreeSnapshot s;
    s.nodes = {
        View(NodeKind::Group, {"North"}, "{11111111-2222-3333-4444-000000000001}"),
        View(NodeKind::Device, {"North", "Store 1"}, "{11111111-2222-3333-4444-000000000002}", 5),
        View(NodeKind::Object, {"North", "Store 1", "Shelf & Bin/1"}, {}, 5),
        View(NodeKind::Instance, {"North", "Store 1", "Shelf & Bin/1", "Temp"},
             "{11111111-2222-3333-4444-000000000004}", metricLevel)};
    s.nodes[1].menuFlags = deviceFlags;
    s.nodes[1].Set(NodeView::Text::DeviceType, "facility_v2");
    s.nodes[3].menuFlags = kMenuCommandsEnabled;
    LinkParents(s);
    return s;
}

// Every right the tests grant is combined here. Cases take away single bits with & ~ to get the
// matching refusal or greyed line.
constexpr std::uint8_t kAllRights =
    kMenuCanAck | kMenuCanEditEvent | kMenuCanEditThreshold | kMenuCanDisableMetric | kMenuRights;

// ChainOf follows parent links up from the node to rebuild the full path and pick out the group,
// device and object ancestors. The device's rights are read from its menuFlags bits and its type
// from its text. From the group itself there is no device, and Device() then yields null.
TEST(UserCommandCli, ChainOfASnapshotNode) {
    const TreeSnapshot s = Branch(kAllRights);
    const NodeChain c = ChainOf(s, s.nodes[3]);
    EXPECT_EQ(c.path, (std::vector<std::string>{"North", "Store 1", "Shelf & Bin/1", "Temp"}));
    ASSERT_TRUE(c.group && c.device && c.object);
    EXPECT_EQ(c.device->id, "{11111111-2222-3333-4444-000000000002}");
    EXPECT_TRUE(c.device->canAck && c.device->canDisableMetric);
    EXPECT_EQ(c.device->rt, 1);
    EXPECT_EQ(c.device->deviceType, "facility_v2");
    EXPECT_EQ(c.object->name, "Shelf & Bin/1");
    EXPECT_TRUE(c.node.commandsEnabled);
    const NodeChain g = ChainOf(s, s.nodes[0]);
    EXPECT_FALSE(g.device);
    EXPECT_EQ(g.Device(), nullptr);
}

// The verbs obey the menu's rights: a refusal names the missing right, an allowed verb gets
// the menu's command and questions.
TEST(UserCommandCli, VerbsObeyTheMenusRights) {
    // One non-staff context serves every case. The staff case at the end changes it afterwards.
    MenuContext ctx;
    ctx.login = "ops@example.com";
    ctx.spid = "acme";
    struct Case {
        const char* name;
        const char* verb;
        std::uint8_t deviceFlags;
        int node;
        AlarmLevel metricLevel;
        C command;
        std::size_t questions;
        const char* refusal;  // part of it; null: allowed
    } cases[] = {
        {"ack a metric", "ack", kAllRights, 3, 5, C::ACK_INSTANCE_ALARMS, 1, nullptr},
        {"ack without canAck", "ack", kAllRights & ~kMenuCanAck, 3, 5, C::IDLE, 0,
         "\"Ack Alarm\" is greyed here: the device does not allow acknowledging alarms (canAck)"},
        {"ack without an alarm", "ack", kAllRights, 3, 0, C::IDLE, 0, "no alarm"},
        {"ack a device", "ack", kAllRights, 1, 5, C::ACKALARMS, 1, nullptr},
        {"ack a group", "ack", kAllRights, 0, 5, C::IDLE, 0, "needs a device"},
        {"oos a metric", "oos", kAllRights, 3, 5, C::SET_INSTANCE_OOS, 0, nullptr},
        {"in-service a metric", "in-service", kAllRights, 3, 5, C::UNSET_INSTANCE_OOS, 0, nullptr},
        {"oos an object", "oos", kAllRights, 2, 5, C::SET_OBJECT_OOS, 0, nullptr},
        {"oos without canDisableMetric", "oos", kAllRights & ~kMenuCanDisableMetric, 2, 5, C::IDLE,
         0, "(canDisableMetric)"},
        {"delete-inactive, not staff", "delete-inactive", kAllRights, 1, 5, C::IDLE, 0,
         "is not offered here: only the maker's staff"},
    };
    // Each case builds a fresh branch with its own rights and metric alarm level. When a refusal
    // is expected it is matched only as a substring. Otherwise the refusal must be empty, the
    // command must match, and the number of confirmation questions must be exact.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TreeSnapshot s = Branch(c.deviceFlags, c.metricLevel);
        const VerbAction v = ActionForVerb(c.verb, ChainOf(s, s.nodes[c.node]), ctx);
        if (c.refusal) {
            EXPECT_NE(v.refusal.find(c.refusal), std::string::npos) << v.refusal;
            continue;
        }
        EXPECT_EQ(v.refusal, "");
        EXPECT_EQ(v.command, c.command);
        EXPECT_EQ(v.confirmations.size(), c.questions);
    }
    // The maker's staff on an internal installation, with the device's rights: three questions.
    ctx.login = "me@halvane.com";
    ctx.internalInstall = true;
    const TreeSnapshot s = Branch(kAllRights);
    const VerbAction del = ActionForVerb("delete-inactive", ChainOf(s, s.nodes[2]), ctx);
    EXPECT_EQ(del.command, C::DELETE_INACTIVE_OBJECT);
    ASSERT_EQ(del.confirmations.size(), 3u);
    EXPECT_EQ(del.confirmations[0],
              "You are about to delete all inactive instances in object:\r\n\r\nStore 1 | "
              "Shelf & Bin/1\r\n\r\n Are you sure?");
}

// Without canAck and canEditThreshold, each menu line reads "id  text  state". The state is
// "enabled", or "greyed:" or "removed:" followed by a reason, and ampersands in the text mark
// accelerators.
TEST(UserCommandCli, MenuLinesAndPageAddresses) {
    MenuContext ctx;
    ctx.login = "ops@example.com";
    ctx.spid = "acme";
    const TreeSnapshot s = Branch(kAllRights & ~kMenuCanAck & ~kMenuCanEditThreshold);
    const NodeChain device = ChainOf(s, s.nodes[1]);
    const std::vector<std::string> lines = MenuLines(BuildNodeMenu(device, ctx));
    EXPECT_EQ(lines.front(), "32815  &View Sitemap  enabled");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "32783  &Ack Alarms  greyed: the device does not allow acknowledging "
                        "alarms (canAck)"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "32895  Edit Last Event  removed: events are edited on a metric, not here"),
              lines.end());
    EXPECT_EQ(lines.back(), "40001  Cop&y Path  enabled");

    // In the address below, the host, spid, login and password all appear from these fields, but
    // the port 5001 does not.
    SignInInfo info{"tms.example.com", 5001, "acme", "ENC+LOGIN", "ENC/PASS="};
    std::string error;
    const NodeChain object = ChainOf(s, s.nodes[2]);
    // Worked example: email and pass are percent-encoded once, so + becomes %2B, / becomes %2F and
    // = becomes %3D. The goto target is encoded twice, so the brace in the device id becomes %257B
    // and "Shelf & Bin/1" becomes Shelf%2520%2526%2520Bin%252F1.
    const std::string a = PageAddressOf(object, "show location", ctx, info, error);
    EXPECT_EQ(a,
              "https://tms.example.com/WebTorvin5/SignInRemote.aspx?remote=1&preserve=1&secure=1&"
              "spid=acme&email=ENC%2BLOGIN&pass=ENC%2FPASS%3D&goto=%2FWebTorvin5%2FApps%2FMaps%"
              "2FLegacyViewer.aspx%3Fdeviceid%3D%257B11111111-2222-3333-4444-000000000002%257D%"
              "26object%3DShelf%2520%2526%2520Bin%252F1")
        << error;
    // By id too; the facility device's metric opens its event page.
    const NodeChain metric = ChainOf(s, s.nodes[3]);
    // An item can be named by its numeric id as well as by its text. For this device type, 32895
    // on the metric leads to the event viewer page.
    EXPECT_NE(PageAddressOf(metric, "32895", ctx, info, error).find("EventViewer.aspx"),
              std::string::npos)
        << error;
    // Each failure leaves an empty address and overwrites error. An item that exists but opens a
    // chart is told apart from one that is greyed by a missing right.
    EXPECT_EQ(PageAddressOf(metric, "today", ctx, info, error), "");
    EXPECT_EQ(error, "\"Today\" opens no page (it opens a chart)");
    EXPECT_EQ(PageAddressOf(metric, "thresholds", ctx, info, error), "");
    EXPECT_EQ(error,
              "\"Thresholds\" is greyed here: the device does not allow editing "
              "thresholds (canEditThreshold)");
    // An item the menu does not hold at all is reported with its name quoted.
    EXPECT_EQ(PageAddressOf(device, "no such item", ctx, info, error), "");
    EXPECT_NE(error.find("has no \"no such item\""), std::string::npos);
}

// Segments are split on '/', and "\/" keeps a slash inside a name, so "North/A/B" splits into
// three segments and matches nothing. A braced id is looked up against the nodes' Id text, and an
// unknown id gives null.
TEST(UserCommandCli, FindsNodesByPathOrId) {
    TreeSnapshot s;
    s.nodes = {View(NodeKind::Group, {"North"}, "{11111111-2222-3333-4444-000000000001}"),
               View(NodeKind::Device, {"North", "A/B"}, "{11111111-2222-3333-4444-000000000002}"),
               View(NodeKind::Object, {"North", "A/B", "Case"}),
               View(NodeKind::Instance, {"North", "A/B", "Case", "Temp"},
                    "{11111111-2222-3333-4444-000000000004}")};
    LinkParents(s);
    EXPECT_EQ(FindNode(s, "North/A\\/B/Case"), &s.nodes[2]);
    EXPECT_EQ(FindNode(s, "North/A\\/B/Case/Temp"), &s.nodes[3]);
    EXPECT_EQ(FindNode(s, "{11111111-2222-3333-4444-000000000002}"), &s.nodes[1]);
    EXPECT_EQ(FindNode(s, "North/A/B"), nullptr);
    EXPECT_EQ(FindNode(s, "North/A\\/B/Other"), nullptr);
    EXPECT_EQ(FindNode(s, "{11111111-2222-3333-4444-000000000009}"), nullptr);
}

// Each segment of a path may be the item's text in the tree, its name or its description,
// for the objects on the way to a metric as for the last one; a path that names two items
// names neither, and says which two.
TEST(UserCommandCli, PathSegmentsTakeNameOrDescription) {
    // Each object built here has separate shown text, name and description. This lets a path
    // segment match any of the three.
    auto object = [](const std::string& shown, const std::string& name,
                     const std::string& description) {
        NodeView v = View(NodeKind::Object, {"North", "Rack", shown});
        v.Set(NodeView::Text::Name, name);
        v.Set(NodeView::Text::Description, description);
        return v;
    };
    TreeSnapshot s;
    s.nodes = {View(NodeKind::Group, {"North"}),
               View(NodeKind::Device, {"North", "Rack"}),
               object("Multi-deck dairy", "Dairy Case", "Multi-deck dairy"),
               View(NodeKind::Instance, {"North", "Rack", "Multi-deck dairy", "Case Temperature"}),
               object("Freezer", "Freezer", "Dairy Case"),
               object("Produce", "Produce", "Wet rack")};
    LinkParents(s);
    const struct {
        const char* path;
        int node;  // -1: none
        const char* ambiguity;
    } cases[] = {
        {"North/Rack/Multi-deck dairy/Case Temperature", 3, ""},
        {"North/Rack/Produce", 5, ""},
        {"North/Rack/Wet rack", 5, ""},
        {"North/Rack/Multi-deck dairy", 2, ""},
        // "Dairy Case" is one object's name and another's description.
        {"North/Rack/Dairy Case", -1,
         "\"North/Rack/Dairy Case\" names 2 items (North/Rack/Multi-deck dairy, "
         "North/Rack/Freezer)"},
        {"North/Rack/Dairy Case/Case Temperature", 3, ""},
        {"North/Rack/No such", -1, ""},
    };
    // The ambiguity text is compared by prefix and by emptiness. An exact match returns the node
    // with no ambiguity, and an unmatched path returns null with no ambiguity, as "No such" shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string ambiguity;
        const NodeView* n = FindNode(s, c.path, &ambiguity);
        EXPECT_EQ(n, c.node < 0 ? nullptr : &s.nodes[static_cast<std::size_t>(c.node)]);
        EXPECT_EQ(ambiguity.substr(0, std::string(c.ambiguity).size()), c.ambiguity);
        EXPECT_EQ(ambiguity.empty(), std::string(c.ambiguity).empty()) << ambiguity;
    }
}

// The note's severity comes from the event's priority. In the message an apostrophe is doubled and
// a semicolon becomes a comma. Action index 0 picks the first ACTION and writes it as "Completed
// Action - Moved", and because that action's function is closeevent, stampNow is set.
TEST(UserCommandCli, NoteOfACommandLine) {
    EventRecord e;
    e.eventId = 7;
    e.instanceId = "{11111111-2222-3333-4444-000000000004}";
    e.priority = 2;
    e.correctiveActions =
        "<CA><MSG>m</MSG><ACTION function=\"closeevent\">Moved</ACTION><ACTION "
        "function=\"priority=1\">Fixed</ACTION></CA>";
    std::string error;
    std::shared_ptr<EventNoteParam> p = BuildNoteParam(e, "It's done; ok", {0}, false, error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->noteText,
              "<NOTE severity=\"2\"><MSG>It''s done, ok</MSG><ACTION id=\"0\">Completed Action - "
              "Moved</ACTION></NOTE>");
    EXPECT_TRUE(p->stampNow);  // the action closes the event
    EXPECT_EQ(p->eventId, 7);
    // Only two actions exist, so index 5 fails with null and an error naming the missing action.
    EXPECT_FALSE(BuildNoteParam(e, "x", {5}, false, error));
    EXPECT_NE(error.find("no action 5"), std::string::npos);
    // Empty text with no action selected gives nothing to write, so no note is built.
    EXPECT_FALSE(BuildNoteParam(e, "", {}, false, error));
    // Empty text is accepted once an action is chosen, here with the fourth argument true, and the
    // result still stamps the time.
    p = BuildNoteParam(e, "", {1}, true, error);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->stampNow);
}

}  // namespace
}  // namespace torvin::cli
