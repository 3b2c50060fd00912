/*
 * Builds the text lines sent to the server for commands on tree nodes, and the wording shown when
 * such a command may or may not have been saved. It also counts and parses record lines of
 * replies. FactsOf reduces a node to kind, id, device id and object name; those facts feed both
 * NodeCommandRequest and UnsavedDescription, so a request and its description name the same item.
 * Requests are a command word and space-separated arguments ending in CRLF. UnsavedDescription and
 * MaybeSavedText supply the text that UserCallFailed and ReadBackBeforeResend put into their
 * outcomes and warnings.
 */
#include "connection/commands/user_commands.h"

#include <cstdio>

#include "common/trace.h"
#include "events/event_record.h"
#include "events/event_requests.h"

namespace torvin {
namespace {
using C = ConnectionCommand;

// Only the length and the character set are checked, not where braces or hyphens sit. Thirty-eight
// hyphens would pass, while an empty field fails on length.
bool IsIdentifier(std::string_view s) {
    if (s.size() != 38) return false;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '{' || c == '}' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Arguments are joined unchanged, so callers encode them first. For example, Line("ackh", {"k1"})
// gives "ackh k1\r\n", and an empty list gives "ackh\r\n".
std::string Line(std::string_view word, std::initializer_list<std::string> args) {
    std::string s(word);
    for (const std::string& a : args) s += " " + a;
    return s + "\r\n";
}
}  // namespace

// The first entry with a matching name wins when names repeat. When none matches, value is left as
// it was and false is returned.
bool ShipmentPropertiesParam::GetProperty(const std::string& name, std::string& value) const {
    for (const auto& [k, v] : properties) {
        if (k == name) {
            value = v;
            return true;
        }
    }
    return false;
}

NodeFacts FactsOf(const CMonitorNode& node) {
    // The facts are built in member order: kind, the node's own id, the id at level 2 as the
    // device id, and the name at level 3 as the object name.
    return {node.GetKind(), node.id, node.GetIdAt(2), node.GetNameAt(3)};
}

// Returns no request for commands not listed, and for sticky notes or the last event when the node
// is not a device, object or instance. Callers that dereference must rule those cases out.
std::optional<std::string> NodeCommandRequest(ConnectionCommand command, const NodeFacts& n) {
    const std::string key = PlainArg(n.id);
    const std::string device = PlainArg(n.deviceId);
    const std::string object = PlainArg(n.objectName);
    switch (command) {
        case C::ACKALARMS:
            return Line("ackh", {key});
        case C::DELETEINACTIVE:
            return Line("deli", {key});
        case C::ACK_OBJECT_ALARMS:
            // Acknowledging or deleting on an object sends the object name base64-encoded, whereas
            // the object out-of-service lines below send it as a plain argument.
            return Line("ackobj", {device, B64Arg(n.objectName)});
        case C::DELETE_INACTIVE_OBJECT:
            return Line("delinactobj", {device, B64Arg(n.objectName)});
        case C::ACK_INSTANCE_ALARMS:
            return Line("ackinst", {key});
        case C::DELETE_INACTIVE_INSTANCE:
            return Line("delinactinst", {key});
        case C::SET_INSTANCE_OOS:
            return Line("SetOOS", {key});
        case C::UNSET_INSTANCE_OOS:
            return Line("unsetOOS", {key});
        case C::SET_OBJECT_OOS:
            return Line("SetObjOOS", {device, object});
        case C::UNSET_OBJECT_OOS:
            return Line("unsetObjOOS", {device, object});
        case C::SET_DEVICE_OOS:
            return "SetDevOOS " + key + " \r\n";  // the blank before the line end is the form
        case C::UNSET_DEVICE_OOS:
            return "unsetDevOOS " + key + " \r\n";
        case C::EDITTHRESHOLD:
            return Line("GETTHRESHOLD", {key});
        case C::MAKE_COMMAND_REQUEST:
            return Line("gcmd", {key});
        case C::VIEW_SITEMAP:
            return Line("get_sitemapinfo", {device});
        case C::SHOW_STICKYNOTES:
            // Devices and instances are asked for by their own id. Objects are asked for by device
            // id and object name, with the id left empty.
            if (n.kind == NodeKind::Device)
                return GetStickyNotesRequest(StickyNoteTarget::Device, n.id, {}, {});
            if (n.kind == NodeKind::Object)
                return GetStickyNotesRequest(StickyNoteTarget::Object, {}, n.deviceId,
                                             n.objectName);
            if (n.kind == NodeKind::Instance)
                return GetStickyNotesRequest(StickyNoteTarget::Instance, n.id, {}, {});
            return std::nullopt;
        case C::EDIT_LAST_EVENT:
            if (n.kind == NodeKind::Device) return Line("GetMostRecentEventForDevice", {key});
            if (n.kind == NodeKind::Object)
                return Line("GetMostRecentEventForObject", {device, object});
            if (n.kind == NodeKind::Instance) return Line("GetMostRecentEvent", {key});
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::string SendCommandRequest(std::string_view key, std::string_view command) {
    // The device key goes as a plain argument, while the free command text is base64-encoded so
    // its spaces cannot split the line.
    return "scmd " + PlainArg(key) + " " + B64Arg(command) + "\r\n";
}

// Gives the action wording for the six out-of-service commands only. Every other command gets
// nullptr, so callers must check before using it.
const char* OutOfServiceAction(ConnectionCommand command) {
    switch (command) {
        case C::SET_INSTANCE_OOS:
            return "take instance out-of-service";
        case C::UNSET_INSTANCE_OOS:
            return "make instance in-service";
        case C::SET_OBJECT_OOS:
            return "take object out-of-service";
        case C::UNSET_OBJECT_OOS:
            return "make Object in-service";
        case C::SET_DEVICE_OOS:
            return "take Device out-of-service";
        case C::UNSET_DEVICE_OOS:
            return "make Device in-service";
        default:
            return nullptr;
    }
}

std::string UnsavedDescription(ConnectionCommand command, const NodeFacts& n,
                               const CommandParam* param) {
    // An object with a name is shown as device and name, e.g. device "d1" and object "cpu" give
    // "d1 | cpu". Every other kind, or an object without a name, is shown by its id.
    const std::string what = n.objectName.empty() || n.kind != NodeKind::Object
                                 ? n.id
                                 : n.deviceId + " | " + n.objectName;
    switch (command) {
        case C::ACKALARMS:
        case C::ACK_OBJECT_ALARMS:
        case C::ACK_INSTANCE_ALARMS:
            return "the acknowledgement of the alarms of " + what;
        case C::DELETEINACTIVE:
        case C::DELETE_INACTIVE_OBJECT:
        case C::DELETE_INACTIVE_INSTANCE:
            return "the deletion of the inactive metrics of " + what;
        case C::SET_INSTANCE_OOS:
        case C::SET_OBJECT_OOS:
        case C::SET_DEVICE_OOS:
            return "taking " + what + " out of service";
        case C::UNSET_INSTANCE_OOS:
        case C::UNSET_OBJECT_OOS:
        case C::UNSET_DEVICE_OOS:
            return "bringing " + what + " back into service";
        case C::SETTHRESHOLD:
            return "the new thresholds of " + what;
        case C::SET_CHARTING_OPTIONS:
            return "the chart options of " + what;
        case C::SEND_COMMAND_REQUEST:
            // Where the parameter is missing or of another type, each case falls back to a generic
            // phrase without its details. Commands not listed get an empty string.
            if (auto* p = dynamic_cast<const DeviceCommandParam*>(param))
                return "the command \"" + p->command + "\" to " + what;
            return "a command to " + what;
        case C::SEND_CREATE_STICKYNOTE:
            if (auto* p = dynamic_cast<const StickyNoteParam*>(param))
                return "the sticky note:\r\n" + p->text;
            return "a sticky note";
        case C::DELETE_STICKYNOTE:
            if (auto* p = dynamic_cast<const StickyNoteParam*>(param))
                return "the deletion of sticky note " + std::to_string(p->noteId);
            return "the deletion of a sticky note";
        case C::SEND_CREATE_NOTE:
            if (auto* p = dynamic_cast<const EventNoteParam*>(param))
                return "the note on event " + std::to_string(p->eventId) + ":\r\n" + p->noteText;
            return "a note";
        case C::SEND_UPDATE_EVENT:
            if (auto* p = dynamic_cast<const EventNoteParam*>(param))
                return "the update of event " + std::to_string(p->eventId);
            return "an event update";
        case C::SHIPMENT_PROPERTIES:
            if (auto* p = dynamic_cast<const ShipmentPropertiesParam*>(param)) {
                std::string s = "the manual temperatures of event " + std::to_string(p->eventId);
                // Each manual temperature is listed on its own line as name = value, so the user
                // can enter them again.
                for (const auto& [k, v] : p->properties) s += "\r\n" + k + " = " + v;
                return s;
            }
            return "the manual temperatures";
        default:
            return {};
    }
}

// The text finishes the sentence "so it ..." in the warnings, and points to where the user can
// check. Acknowledgements and out-of-service changes fall to the default wording about the tree.
std::string MaybeSavedText(ConnectionCommand command) {
    switch (command) {
        case C::SEND_CREATE_NOTE:
        case C::SEND_UPDATE_EVENT:
        case C::SHIPMENT_PROPERTIES:
            return "may have been saved: check the journal";
        case C::SEND_CREATE_STICKYNOTE:
            return "may have been saved: check the sticky notes";
        case C::DELETE_STICKYNOTE:
            return "may have been deleted: check the sticky notes";
        case C::DELETEINACTIVE:
        case C::DELETE_INACTIVE_OBJECT:
        case C::DELETE_INACTIVE_INSTANCE:
            return "may have been deleted: check the tree";
        case C::SEND_COMMAND_REQUEST:
            return "may have been sent to the device: check the device before sending it again";
        case C::SETTHRESHOLD:
            return "may have been saved: check the thresholds";
        case C::SET_CHARTING_OPTIONS:
            return "may have been saved: check the chart options";
        default:
            return "may have been carried out: check the tree";
    }
}

std::int32_t CountRecordLines(std::string_view reply) {
    std::int32_t n = 0;
    while (!reply.empty()) {
        const std::size_t end = reply.find('\n');
        const std::string_view line = reply.substr(0, end);
        // A record line is any line holding a semicolon that does not start with "+OK". For
        // example, "+OK 2;\nA;1\nB;2" counts 2, and a last line without a newline is still
        // counted.
        if (line.rfind("+OK", 0) != 0 && line.find(';') != std::string_view::npos) ++n;
        if (end == std::string_view::npos) break;
        // After a final newline the remaining view is empty, so the loop ends without an extra
        // empty line.
        reply.remove_prefix(end + 1);
    }
    return n;
}

std::int32_t ParseSiteMapInfo(std::string_view reply,
                              std::vector<std::pair<std::string, std::string>>& pairs) {
    pairs.clear();
    for (std::string_view line : SplitReplyLines(reply)) {
        // Lines without a semicolon, such as a status line, are skipped rather than rejected.
        if (line.find(';') == std::string_view::npos) continue;
        std::vector<std::string_view> f = SplitReplyFields(line);
        const std::string_view site = f.empty() ? std::string_view() : f[0];
        const std::string_view second = f.size() > 1 ? f[1] : std::string_view();
        // Both the first and second fields must be identifiers. A line with only one field leaves
        // the second empty, which fails the length check and makes the whole parse return -1.
        // Pairs taken from earlier lines are left in the vector.
        for (std::string_view id : {site, second}) {
            if (!IsIdentifier(id)) {
                TraceF("ERROR: ParseSiteMapInfo - illegal siteid %s", std::string(id).c_str());
                return -1;
            }
        }
        pairs.emplace_back(std::string(site), std::string(second));
    }
    TraceF("ParseSiteMapInfo returned %d siteMapInfo records\n", static_cast<int>(pairs.size()));
    return static_cast<std::int32_t>(pairs.size());
}

std::string CommandErrorText(std::string_view action) {
    // An empty action gives the text with empty quotes, as UserCallFailed passes when it has no
    // action.
    return "The server encountered an error trying '" + std::string(action) + "'";
}

}  // namespace torvin
