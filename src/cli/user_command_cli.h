// torvinctl's user commands without the program around them: the node menus' table applied to
// a snapshot's node (what a verb may do there, what the menu shows, the address of a page),
// finding the node a command names, and the printed forms of what the server answered.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cli/tree_mirror.h"
#include "connection/commands/node_commands.h"
#include "connection/commands/provider_pages.h"
#include "connection/commands/user_commands.h"
#include "connection/connection_command.h"
#include "events/event_record.h"

namespace torvin::cli {

// The details of a snapshot's node as far as the snapshot keeps them (the rights as the menu
// reads them).
TreeItemDetails ItemDetailsOf(const NodeView& node);
// `node` (of `snapshot`) with the group, device and object above it and the path names.
NodeChain ChainOf(const TreeSnapshot& snapshot, const NodeView& node);

// What a verb ("ack", "oos", "in-service", "delete-inactive") does on a node: the command and
// its questions, or why it may not (`refusal` set: the kind has no such item, or the window
// shows it greyed or not at all, with the right that is missing).
struct VerbAction {
    ConnectionCommand command = ConnectionCommand::IDLE;
    std::vector<std::string> confirmations;
    std::string refusal;
};
VerbAction ActionForVerb(const std::string& verb, const NodeChain& chain,
                         const MenuContext& context);

// One line per item as the window would show the menu: id, text with its access key, and
// "enabled", "greyed: REASON" or "removed: REASON".
std::vector<std::string> MenuLines(const std::vector<NodeMenuItem>& items);

// The address item `item` (its id or its text without "&") of the node's menu opens, with the
// enciphered credentials of `signIn`; empty with `error` set when the item is not in the menu,
// may not be used, or opens no page.
std::string PageAddressOf(const NodeChain& chain, const std::string& item,
                          const MenuContext& context, const SignInInfo& signIn, std::string& error);

// The node named by an id (a GUID text) or by a path ("Group/Device/Object/Metric") whose each
// segment is the item's text in the tree, its name or its description; null when the snapshot
// has none, or more than one: then `ambiguity` (when given) names them all by their paths.
const NodeView* FindNode(const TreeSnapshot& snapshot, const std::string& target,
                         std::string* ambiguity = nullptr);
bool LooksLikeId(const std::string& target);

// The open event with `id`; null when none.
const EventRecord* FindEvent(const TreeSnapshot& snapshot, std::int32_t id);
std::optional<std::int32_t> ParseEventId(const std::string& text);

// One line per open event (the instance's name from the snapshot when it holds it).
std::vector<std::string> EventLines(const TreeSnapshot& snapshot);
// The note of `note EVENT TEXT --action N... --close` for the event: its parameters, or the
// reason it cannot be posted in `error`.
std::shared_ptr<EventNoteParam> BuildNoteParam(const EventRecord& event, const std::string& text,
                                               const std::vector<int>& actions, bool close,
                                               std::string& error);
// The "GETTHRESHOLD" reply as labelled lines.
std::vector<std::string> ThresholdLines(const std::string& reply);
// The six custom alarm messages of a "GETTHRESHOLD" reply (upper green ... lower red).
std::array<std::string, 6> CurrentThresholdMessages(const std::string& reply);
// Sticky notes as lines: id, time, user, object | metric, text (line breaks as " / ").
std::vector<std::string> StickyNoteLines(const std::vector<StickyNoteRecord>& notes);
// The server's answer on one line (status line without its line end).
std::string ReplyLine(const std::string& reply);

}  // namespace torvin::cli
