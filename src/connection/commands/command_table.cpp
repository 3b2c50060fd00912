#include "connection/commands/command_table.h"

#include <array>
#include <utility>

#include "connection/connection_thread.h"

namespace torvin {

ConnectionCommandTable::Handler ConnectionCommandTable::Find(ConnectionCommand state) {
    using C = ConnectionCommand;
    using T = CTorvinConnectionThread;
    static const std::array<std::pair<C, Handler>, 44> table{{
        // Session (session_commands.cpp)
        {C::IDLE, &T::HandleIdle},
        {C::CONNECT, &T::HandleConnect},
        {C::AUTHENTICATED, &T::HandleAuthenticated},
        {C::DISCONNECT, &T::HandleDisconnect},
        {C::DISCONNECTED, &T::HandleDisconnected},
        {C::RECONNECT, &T::HandleReconnect},
        // Login (login_commands.cpp)
        {C::CONNECTED, &T::HandleConnected},
        {C::PROMPTLOGON, &T::HandlePromptLogon},
        {C::PASSWORD_EXPIRED, &T::HandlePasswordExpired},
        {C::CHANGE_PASSWORD, &T::HandleChangePassword},
        {C::SAVECREDENTIALS, &T::HandleSaveCredentials},
        // Tree loads (tree_commands.cpp)
        {C::LOADGROUPS, &T::HandleLoadGroups},
        {C::LOADDEVICES, &T::HandleLoadDevices},
        {C::LOADOBJECTS, &T::HandleLoadObjects},
        {C::LOADINSTANCES, &T::HandleLoadInstances},
        {C::REFRESHTREE, &T::HandleRefreshTree},
        // Chart data (chart_commands.cpp)
        {C::GETHISTORY, &T::HandleGetHistory},
        {C::SHOW_CHART_FOR_EVENT, &T::HandleShowChartForEvent},
        // Alarms (alarm_commands.cpp)
        {C::ACKALARMS, &T::HandleAlarmCommand},
        {C::DELETEINACTIVE, &T::HandleAlarmCommand},
        {C::ACK_OBJECT_ALARMS, &T::HandleAlarmCommand},
        {C::DELETE_INACTIVE_OBJECT, &T::HandleAlarmCommand},
        {C::ACK_INSTANCE_ALARMS, &T::HandleAlarmCommand},
        {C::DELETE_INACTIVE_INSTANCE, &T::HandleAlarmCommand},
        {C::RESUME_AUTHENTICATED, &T::HandleResumeAuthenticated},
        // Out of service (service_commands.cpp)
        {C::SET_INSTANCE_OOS, &T::HandleOutOfService},
        {C::UNSET_INSTANCE_OOS, &T::HandleOutOfService},
        {C::SET_OBJECT_OOS, &T::HandleOutOfService},
        {C::UNSET_OBJECT_OOS, &T::HandleOutOfService},
        {C::SET_DEVICE_OOS, &T::HandleOutOfService},
        {C::UNSET_DEVICE_OOS, &T::HandleOutOfService},
        // Thresholds and chart options (threshold_commands.cpp)
        {C::EDITTHRESHOLD, &T::HandleEditThreshold},
        {C::SETTHRESHOLD, &T::HandleSetThreshold},
        {C::SET_CHARTING_OPTIONS, &T::HandleSetChartingOptions},
        // Sticky notes (sticky_commands.cpp)
        {C::SHOW_STICKYNOTES, &T::HandleShowStickyNotes},
        {C::SEND_CREATE_STICKYNOTE, &T::HandleCreateStickyNote},
        {C::DELETE_STICKYNOTE, &T::HandleDeleteStickyNote},
        // Events and notes (note_commands.cpp)
        {C::SEND_CREATE_NOTE, &T::HandleCreateNote},
        {C::SEND_UPDATE_EVENT, &T::HandleUpdateEvent},
        {C::EDIT_LAST_EVENT, &T::HandleEditLastEvent},
        {C::SHIPMENT_PROPERTIES, &T::HandleShipmentProperties},
        // Devices (device_commands.cpp)
        {C::MAKE_COMMAND_REQUEST, &T::HandleMakeCommandRequest},
        {C::SEND_COMMAND_REQUEST, &T::HandleSendCommandRequest},
        {C::VIEW_SITEMAP, &T::HandleViewSitemap},
    }};
    for (const auto& [command, handler] : table)
        if (command == state) return handler;
    return nullptr;
}

}  // namespace torvin
