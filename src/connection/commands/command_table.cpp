#include "connection/commands/command_table.h"

#include <array>
#include <utility>

#include "connection/connection_thread.h"

namespace torvin {

ConnectionCommandTable::Handler ConnectionCommandTable::Find(ConnectionCommand state) {
    using C = ConnectionCommand;
    using T = CTorvinConnectionThread;
    static const std::array<std::pair<C, Handler>, 18> table{{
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
    }};
    for (const auto& [command, handler] : table)
        if (command == state) return handler;
    return nullptr;
}

}  // namespace torvin
