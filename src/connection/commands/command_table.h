// The table from a connection state (a queued command) to its handler. Each group of commands
// has its own file in this folder; a new command adds its handler there and one row to the
// table.
#pragma once

#include "connection/connection_command.h"

namespace torvin {

class CTorvinConnectionThread;

struct ConnectionCommandTable {
    using Handler = void (CTorvinConnectionThread::*)();
    // The handler of `state`; null for states without one (the step does nothing).
    static Handler Find(ConnectionCommand state);
};

}  // namespace torvin
