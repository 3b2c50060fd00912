/*
 * Maps each connection command value to the fixed name the connection thread writes into its trace
 * lines ("Next Action", "STATE : Changed from"), with one switch and a fallback name for every
 * value it does not list.
 */
#include "connection/connection_command.h"

namespace torvin {

// Every name is a string literal, so the returned view stays valid for the program's life and ends
// in a null character. The thread's Name() helper relies on that when it passes data() straight to
// TraceF's %s.
std::string_view ConnectionCommandName(ConnectionCommand command) {
    using C = ConnectionCommand;
    switch (command) {
        case C::IDLE:
            return "IDLE";
        case C::CONNECTED:
            return "CONNECTED";
        case C::AUTH:
            // The only name that differs from its enumerator: traces show "AUTH:" with the colon.
            return "AUTH:";
        case C::AUTHENTICATED:
            return "AUTHENTICATED";
        case C::DISCONNECT:
            return "DISCONNECT";
        case C::DISCONNECTED:
            return "DISCONNECTED";
        case C::RECONNECT:
            return "RECONNECT";
        case C::LOADGROUPS:
            return "LOADGROUPS";
        case C::LOADDEVICES:
            return "LOADDEVICES";
        case C::LOADOBJECTS:
            return "LOADOBJECTS";
        case C::LOADINSTANCES:
            return "LOADINSTANCES";
        case C::REFRESHTREE:
            return "REFRESHTREE";
        case C::FLUSH:
            return "FLUSH";
        case C::DELETEDEVICE:
            return "DELETEDEVICE";
        case C::SAVECREDENTIALS:
            return "SAVECREDENTIALS";
        case C::ACKALARMS:
            return "ACKALARMS";
        case C::DELETEINACTIVE:
            return "DELETEINACTIVE";
        case C::GETHISTORY:
            return "GETHISTORY";
        case C::PROMPTLOGON:
            return "PROMPTLOGON";
        case C::CONNECT:
            return "CONNECT";
        case C::EMAILNOTIFY:
            return "EMAILNOTIFY";
        case C::EDITTHRESHOLD:
            return "EDITTHRESHOLD";
        case C::SETTHRESHOLD:
            return "SETTHRESHOLD";
        case C::MAKE_COMMAND_REQUEST:
            return "MAKE_COMMAND_REQUEST";
        case C::SEND_COMMAND_REQUEST:
            return "SEND_COMMAND_REQUEST";
        case C::SHOW_CREATE_STICKYNOTE:
            return "SHOW_CREATE_STICKYNOTE";
        case C::SEND_CREATE_STICKYNOTE:
            return "SEND_CREATE_STICKYNOTE";
        case C::CREATE_NOTE:
            return "CREATE_NOTE";
        case C::SEND_CREATE_NOTE:
            return "SEND_CREATE_NOTE";
        case C::SEND_UPDATE_EVENT:
            return "SEND_UPDATE_EVENT";
        case C::ACK_OBJECT_ALARMS:
            return "ACK_OBJECT_ALARMS";
        case C::ACK_INSTANCE_ALARMS:
            return "ACK_INSTANCE_ALARMS";
        case C::DELETE_INACTIVE_INSTANCE:
            return "DELETE_INACTIVE_INSTANCE";
        case C::SET_INSTANCE_OOS:
            return "SET_INSTANCE_OOS";
        case C::UNSET_INSTANCE_OOS:
            return "UNSET_INSTANCE_OOS";
        case C::EDIT_LAST_EVENT:
            return "EDIT_LAST_EVENT";
        case C::VIEW_SITEMAP:
            return "VIEW_SITEMAP";
        case C::SET_CHARTING_OPTIONS:
            return "SET_CHARTING_OPTIONS";
        case C::GET_CHARTING_OPTIONS:
            return "GET_CHARTING_OPTIONS";
        case C::SHOW_CHART_FOR_EVENT:
            return "SHOW_CHART_FOR_EVENT";
        case C::SET_OBJECT_OOS:
            return "SET_OBJECT_OOS";
        case C::UNSET_OBJECT_OOS:
            return "UNSET_OBJECT_OOS";
        case C::SET_DEVICE_OOS:
            return "SET_DEVICE_OOS";
        case C::UNSET_DEVICE_OOS:
            return "UNSET_DEVICE_OOS";
        case C::SHOW_STICKYNOTES:
            return "SHOW_STICKYNOTES";
        // Reached by the six enumerators without a case below (DELETE_INACTIVE_OBJECT,
        // DELETE_STICKYNOTE, SHIPMENT_PROPERTIES, CHANGE_PASSWORD, RESUME_AUTHENTICATED,
        // PASSWORD_EXPIRED). It is also reached by any number without an enumerator that arrives
        // through the int overload: ConnectionCommandName(20) casts to an unnamed value and
        // returns "UNKNOWN". A new enumerator traces as "UNKNOWN" until it gets a case here.
        default:
            return "UNKNOWN";
    }
}

}  // namespace torvin
