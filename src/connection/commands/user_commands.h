// The parameter objects of the user commands (what a dialog or torvinctl fills before queueing
// the command with its node) and the pure pieces of their handling.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chart/chart_model.h"
#include "connection/connection_command.h"
#include "connection/connection_control.h"
#include "tree/monitor_node.h"

namespace torvin {

// SETTHRESHOLD: the instance's new thresholds.
struct ThresholdParam : CommandParam {
    InstanceThresholds thresholds;
};

// SET_CHARTING_OPTIONS: the chart's options record.
struct ChartOptionsParam : CommandParam {
    ChartOptions options;
};

// SEND_COMMAND_REQUEST: the command text chosen in the command dialog.
struct DeviceCommandParam : CommandParam {
    std::string command;
};

// SEND_CREATE_STICKYNOTE (time and plain text) and DELETE_STICKYNOTE (note id).
struct StickyNoteParam : CommandParam {
    std::tm time{};
    std::string text;  // plain text; encoded as the note markup when sent
    std::int32_t noteId = 0;
};

// SEND_CREATE_NOTE and SEND_UPDATE_EVENT.
struct EventNoteParam : CommandParam {
    std::string instanceKey;
    std::int32_t eventId = -1;
    std::string noteText;  // the note markup
    std::int32_t resolutionCode = 0;
    std::string resolutionText;
    bool stampNow = false;
    std::int32_t status = 0;
    // The time "stamp now" stood for when the update was first sent: a copy sent after a
    // reconnect closes the event at the same time, not later (set by the connection thread).
    std::optional<std::tm> stampTime;
    // The journal's entries just before the note was sent (-1: not read): a copy is sent
    // only when the journal has not grown since.
    std::int32_t journalEntries = -1;
    // Set on a copy kept for sending again when the note went and only its update failed.
    bool noteSent = false;
};

// SHIPMENT_PROPERTIES: the delivery event's named properties ("temp1" ... "temp3").
struct ShipmentPropertiesParam : CommandParam {
    std::int32_t eventId = 0;
    std::vector<std::pair<std::string, std::string>> properties;
    bool GetProperty(const std::string& name, std::string& value) const;
};

// What a command's request takes from its node.
struct NodeFacts {
    NodeKind kind = NodeKind::None;
    std::string id;          // the key (an instance's instance key)
    std::string deviceId;    // GetIdAt(2)
    std::string objectName;  // GetNameAt(3)
};
NodeFacts FactsOf(const CMonitorNode& node);

// The request of a command that needs only its node: the alarm, delete-inactive and
// out-of-service commands, "GETTHRESHOLD", "gcmd", "get_sitemapinfo", "GSN" and the
// most-recent-event requests. Nothing for a node kind the command does not serve.
std::optional<std::string> NodeCommandRequest(ConnectionCommand command, const NodeFacts& node);
// "scmd" with the chosen command.
std::string SendCommandRequest(std::string_view key, std::string_view command);
// The action named in the error box of the out-of-service commands; null for others.
const char* OutOfServiceAction(ConnectionCommand command);
// What the user loses when `command` is not carried out: a short description for the message
// that says so; empty for commands that only read.
std::string UnsavedDescription(ConnectionCommand command, const NodeFacts& node,
                               const CommandParam* param);

// Where the user can see whether `command` was carried out, when the connection failed after
// it was sent and the server's copy could not be read ("may have been saved: check the
// journal").
std::string MaybeSavedText(ConnectionCommand command);

// The records of a multi-record reply: its lines holding ";" below the status line.
std::int32_t CountRecordLines(std::string_view reply);

// Reads a "get_sitemapinfo" reply: one pair per line holding ";" (site id, second id, both
// identifiers). The number of pairs, or -1 at the first bad identifier.
std::int32_t ParseSiteMapInfo(std::string_view reply,
                              std::vector<std::pair<std::string, std::string>>& pairs);

// The error box's text for a command that failed with the action named.
std::string CommandErrorText(std::string_view action);

}  // namespace torvin
