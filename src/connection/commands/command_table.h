// The table from a connection state (a queued command) to its handler. Each group of commands
// has its own file in this folder; a new command adds its handler there and one row to the
// table.
#pragma once

#include "connection/connection_command.h"

namespace torvin {

class CTorvinConnectionThread;

// What may be done with a user command when the connection failed after it was sent: the
// server may have carried it out and only its reply was lost.
enum class RepeatRule {
    NotKept,     // it only reads, or it is a step of the session: nothing is kept
    Resend,      // a repeat leaves the server as one does (a value set, an acknowledgement,
                 // a named property): sent once more after the next login
    CheckFirst,  // a repeat would do it twice (a note added, a note or metric deleted): what
                 // the server holds is read first; sent again only when the change is absent
    Never,       // nothing reads it back (a command to a device): never sent again once it may
                 // have arrived; the user is told it may have been carried out
};

struct ConnectionCommandTable {
    using Handler = void (CTorvinConnectionThread::*)();
    // The handler of `state`; null for states without one (the step does nothing).
    static Handler Find(ConnectionCommand state);
    // What becomes of `command` when the connection fails under it.
    static RepeatRule Repeat(ConnectionCommand command);

  private:
    struct Row;
    static const Row* FindRow(ConnectionCommand state);
};

}  // namespace torvin
