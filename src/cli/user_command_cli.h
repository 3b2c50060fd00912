// torvinctl's user commands without the program around them: which command a node kind takes,
// the confirmation texts of the tree's menus, finding the node a command names, and the
// printed forms of what the server answered.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/tree_mirror.h"
#include "connection/commands/user_commands.h"
#include "connection/connection_command.h"
#include "events/event_record.h"

namespace torvin::cli {

// The command of `verb` ("ack", "oos", "in-service", "delete-inactive") for a node kind;
// nullopt when the kind has none.
std::optional<ConnectionCommand> CommandFor(const std::string& verb, NodeKind kind);

// The questions asked before the command, in order (empty: none). Names are the display
// names from the group down; `severity` the node's alarm level.
// `path`: the names from the group down to `node` (TreeSnapshot::PathOf).
std::vector<std::string> ConfirmationTexts(const std::string& verb, const NodeView& node,
                                           const std::vector<std::string>& path);

// The node named by an id (a GUID text) or by a path of display names ("Group/Device/Object/
// Metric"); null when the snapshot has none.
const NodeView* FindNode(const TreeSnapshot& snapshot, const std::string& target);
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
// Sticky notes as lines: id, time, user, object | metric, text (line breaks as " / ").
std::vector<std::string> StickyNoteLines(const std::vector<StickyNoteRecord>& notes);
// The server's answer on one line (status line without its line end).
std::string ReplyLine(const std::string& reply);

}  // namespace torvin::cli
