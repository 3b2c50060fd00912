// The connection thread's states, which are also the commands the rest of the program queues.
#pragma once

#include <cstdint>
#include <string_view>

namespace torvin {

enum class ConnectionCommand : std::int32_t {
    IDLE = 0,
    CONNECTED = 1,
    AUTH = 2,  // named "AUTH:"; no handler
    AUTHENTICATED = 3,
    DISCONNECT = 4,
    DISCONNECTED = 5,
    RECONNECT = 6,
    LOADGROUPS = 7,
    LOADDEVICES = 8,
    LOADOBJECTS = 9,
    LOADINSTANCES = 10,
    REFRESHTREE = 11,
    FLUSH = 12,
    DELETEDEVICE = 13,
    SAVECREDENTIALS = 15,
    ACKALARMS = 16,
    DELETEINACTIVE = 17,
    GETHISTORY = 18,
    PROMPTLOGON = 19,
    CONNECT = 21,
    EMAILNOTIFY = 22,
    EDITTHRESHOLD = 23,
    SETTHRESHOLD = 24,
    MAKE_COMMAND_REQUEST = 25,
    SEND_COMMAND_REQUEST = 26,
    SHOW_CREATE_STICKYNOTE = 27,
    SEND_CREATE_STICKYNOTE = 28,
    CREATE_NOTE = 29,
    SEND_CREATE_NOTE = 30,
    SEND_UPDATE_EVENT = 31,
    ACK_OBJECT_ALARMS = 32,
    DELETE_INACTIVE_OBJECT = 33,
    ACK_INSTANCE_ALARMS = 34,
    DELETE_INACTIVE_INSTANCE = 35,
    SET_INSTANCE_OOS = 36,
    UNSET_INSTANCE_OOS = 37,
    EDIT_LAST_EVENT = 38,
    DELETE_STICKYNOTE = 39,
    VIEW_SITEMAP = 40,
    SET_CHARTING_OPTIONS = 41,
    GET_CHARTING_OPTIONS = 42,
    SHOW_CHART_FOR_EVENT = 43,
    SHIPMENT_PROPERTIES = 44,
    CHANGE_PASSWORD = 45,
    RESUME_AUTHENTICATED = 46,
    PASSWORD_EXPIRED = 47,
    SET_OBJECT_OOS = 126,
    UNSET_OBJECT_OOS = 127,
    SET_DEVICE_OOS = 128,
    UNSET_DEVICE_OOS = 129,
    SHOW_STICKYNOTES = 130,
};

// The trace name of a value; "UNKNOWN" for values without one (some of which are handled:
// DELETE_INACTIVE_OBJECT, DELETE_STICKYNOTE, SHIPMENT_PROPERTIES, CHANGE_PASSWORD,
// RESUME_AUTHENTICATED, PASSWORD_EXPIRED).
std::string_view ConnectionCommandName(ConnectionCommand command);
inline std::string_view ConnectionCommandName(std::int32_t value) {
    return ConnectionCommandName(static_cast<ConnectionCommand>(value));
}

}  // namespace torvin
