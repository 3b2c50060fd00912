// torvinctl's user commands without a server: the command a node kind takes, the menus'
// confirmations, finding a node by path or id, and the note a command line builds.
#include "cli/user_command_cli.h"

#include <gtest/gtest.h>

namespace torvin::cli {
namespace {

using C = ConnectionCommand;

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
    for (std::size_t i = 0; i < s.nodes.size(); ++i)
        for (std::size_t j = i; j-- > 0;)
            if (s.nodes[j].depth == s.nodes[i].depth - 1) {
                s.nodes[i].parent = static_cast<std::int32_t>(j);
                break;
            }
}

TEST(UserCommandCli, CommandByVerbAndKind) {
    struct Case {
        const char* verb;
        NodeKind kind;
        std::optional<C> command;
    } cases[] = {
        {"ack", NodeKind::Device, C::ACKALARMS},
        {"ack", NodeKind::Object, C::ACK_OBJECT_ALARMS},
        {"ack", NodeKind::Instance, C::ACK_INSTANCE_ALARMS},
        {"ack", NodeKind::Group, std::nullopt},
        {"oos", NodeKind::Object, C::SET_OBJECT_OOS},
        {"in-service", NodeKind::Device, C::UNSET_DEVICE_OOS},
        {"delete-inactive", NodeKind::Object, C::DELETE_INACTIVE_OBJECT},
        {"delete-inactive", NodeKind::Instance, C::DELETE_INACTIVE_INSTANCE},
        {"nothing", NodeKind::Device, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandFor(c.verb, c.kind), c.command) << c.verb;
}

TEST(UserCommandCli, ConfirmationsOfTheMenus) {
    const std::vector<std::string> path = {"G", "Dev", "Obj", "Temp"};
    const NodeView metric = View(NodeKind::Instance, path);
    EXPECT_EQ(ConfirmationTexts("ack", metric, path),
              std::vector<std::string>{"You are about to acknowledge the current alarm for "
                                       "metric:\r\n\r\nDev | Obj | Temp\r\n\r\n Are you sure?"});
    EXPECT_TRUE(ConfirmationTexts("oos", metric, path).empty());
    // Three questions, or one for an unavailable item.
    std::vector<std::string> three = ConfirmationTexts("delete-inactive", metric, path);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0],
              "You are about to delete inactive metric:\r\n\r\nDev | Obj | Temp\r\n\r\n Are "
              "you sure?");
    EXPECT_EQ(three[1].rfind("!!CAUTION!! : You are about to delete inactive metric:", 0), 0u);
    EXPECT_EQ(three[2].rfind("!!POTENTIAL DANGER!! : ", 0), 0u);
    EXPECT_EQ(
        ConfirmationTexts("delete-inactive", View(NodeKind::Object, {"G", "Dev", "Obj"}, {}, 10),
                          {"G", "Dev", "Obj"}),
        std::vector<std::string>{"You are about to delete all inactive instances in "
                                 "object:\r\n\r\nDev | Obj\r\n\r\n Are you sure?"});
}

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
    EXPECT_FALSE(BuildNoteParam(e, "x", {5}, false, error));
    EXPECT_NE(error.find("no action 5"), std::string::npos);
    EXPECT_FALSE(BuildNoteParam(e, "", {}, false, error));
    p = BuildNoteParam(e, "", {1}, true, error);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->stampNow);
}

}  // namespace
}  // namespace torvin::cli
