#include "connection/commands/command_table.h"

#include <array>
#include <utility>

#include "connection/connection_thread.h"

namespace torvin {

struct ConnectionCommandTable::Row {
    ConnectionCommand command;
    Handler handler;
    RepeatRule repeat;
};

namespace {
constexpr RepeatRule No = RepeatRule::NotKept;
constexpr RepeatRule Resend = RepeatRule::Resend;
constexpr RepeatRule Check = RepeatRule::CheckFirst;
constexpr RepeatRule Never = RepeatRule::Never;
}  // namespace

const ConnectionCommandTable::Row* ConnectionCommandTable::FindRow(ConnectionCommand state) {
    using C = ConnectionCommand;
    using T = CTorvinConnectionThread;
    // The repeat rule follows what the server does with a second copy: acknowledging, setting
    // a value or a property and the out-of-service switches end where one copy ends; an event
    // update is sent with the time of its first sending, so a copy sets the same values. A
    // second note, sticky note or deletion is not the same (two notes; a deleted item's copy
    // refused, or inactive metrics deleted that the user never saw); a device command
    // happens twice at the device.
    static const std::array<Row, 44> table{{
        // Session (session_commands.cpp)
        {C::IDLE, &T::HandleIdle, No},
        {C::CONNECT, &T::HandleConnect, No},
        {C::AUTHENTICATED, &T::HandleAuthenticated, No},
        {C::DISCONNECT, &T::HandleDisconnect, No},
        {C::DISCONNECTED, &T::HandleDisconnected, No},
        {C::RECONNECT, &T::HandleReconnect, No},
        // Login (login_commands.cpp)
        {C::CONNECTED, &T::HandleConnected, No},
        {C::PROMPTLOGON, &T::HandlePromptLogon, No},
        {C::PASSWORD_EXPIRED, &T::HandlePasswordExpired, No},
        {C::CHANGE_PASSWORD, &T::HandleChangePassword, No},
        {C::SAVECREDENTIALS, &T::HandleSaveCredentials, No},
        // Tree loads (tree_commands.cpp)
        {C::LOADGROUPS, &T::HandleLoadGroups, No},
        {C::LOADDEVICES, &T::HandleLoadDevices, No},
        {C::LOADOBJECTS, &T::HandleLoadObjects, No},
        {C::LOADINSTANCES, &T::HandleLoadInstances, No},
        {C::REFRESHTREE, &T::HandleRefreshTree, No},
        // Chart data (chart_commands.cpp)
        {C::GETHISTORY, &T::HandleGetHistory, No},
        {C::SHOW_CHART_FOR_EVENT, &T::HandleShowChartForEvent, No},
        // Alarms (alarm_commands.cpp)
        {C::ACKALARMS, &T::HandleAlarmCommand, Resend},
        {C::DELETEINACTIVE, &T::HandleAlarmCommand, Check},
        {C::ACK_OBJECT_ALARMS, &T::HandleAlarmCommand, Resend},
        {C::DELETE_INACTIVE_OBJECT, &T::HandleAlarmCommand, Check},
        {C::ACK_INSTANCE_ALARMS, &T::HandleAlarmCommand, Resend},
        {C::DELETE_INACTIVE_INSTANCE, &T::HandleAlarmCommand, Check},
        {C::RESUME_AUTHENTICATED, &T::HandleResumeAuthenticated, No},
        // Out of service (service_commands.cpp)
        {C::SET_INSTANCE_OOS, &T::HandleOutOfService, Resend},
        {C::UNSET_INSTANCE_OOS, &T::HandleOutOfService, Resend},
        {C::SET_OBJECT_OOS, &T::HandleOutOfService, Resend},
        {C::UNSET_OBJECT_OOS, &T::HandleOutOfService, Resend},
        {C::SET_DEVICE_OOS, &T::HandleOutOfService, Resend},
        {C::UNSET_DEVICE_OOS, &T::HandleOutOfService, Resend},
        // Thresholds and chart options (threshold_commands.cpp)
        {C::EDITTHRESHOLD, &T::HandleEditThreshold, No},
        {C::SETTHRESHOLD, &T::HandleSetThreshold, Resend},
        {C::SET_CHARTING_OPTIONS, &T::HandleSetChartingOptions, Resend},
        // Sticky notes (sticky_commands.cpp)
        {C::SHOW_STICKYNOTES, &T::HandleShowStickyNotes, No},
        {C::SEND_CREATE_STICKYNOTE, &T::HandleCreateStickyNote, Check},
        {C::DELETE_STICKYNOTE, &T::HandleDeleteStickyNote, Check},
        // Events and notes (note_commands.cpp)
        {C::SEND_CREATE_NOTE, &T::HandleCreateNote, Check},
        {C::SEND_UPDATE_EVENT, &T::HandleUpdateEvent, Resend},
        {C::EDIT_LAST_EVENT, &T::HandleEditLastEvent, No},
        {C::SHIPMENT_PROPERTIES, &T::HandleShipmentProperties, Resend},
        // Devices (device_commands.cpp)
        {C::MAKE_COMMAND_REQUEST, &T::HandleMakeCommandRequest, No},
        {C::SEND_COMMAND_REQUEST, &T::HandleSendCommandRequest, Never},
        {C::VIEW_SITEMAP, &T::HandleViewSitemap, No},
    }};
    for (const Row& row : table)
        if (row.command == state) return &row;
    return nullptr;
}

ConnectionCommandTable::Handler ConnectionCommandTable::Find(ConnectionCommand state) {
    const Row* row = FindRow(state);
    return row ? row->handler : nullptr;
}

RepeatRule ConnectionCommandTable::Repeat(ConnectionCommand command) {
    const Row* row = FindRow(command);
    return row ? row->repeat : RepeatRule::NotKept;
}

}  // namespace torvin
