// The tree loads: the handlers run CTreeLoader on the queue entry's node.
#include "connection/connection_thread.h"

namespace torvin {

void CTorvinConnectionThread::HandleLoadGroups() {
    loader_.LoadGroups();
}

void CTorvinConnectionThread::HandleLoadDevices() {
    loader_.LoadDevices(CurrentNode());
}

void CTorvinConnectionThread::HandleLoadObjects() {
    loader_.LoadObjects(CurrentNode());
}

void CTorvinConnectionThread::HandleLoadInstances() {
    loader_.LoadInstances(CurrentNode());
}

void CTorvinConnectionThread::HandleRefreshTree() {
    loader_.RefreshTree();
}

}  // namespace torvin
