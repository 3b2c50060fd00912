// The first byte picks the level (groups, devices, objects, instances); the rest is the reply.
// Accepted replies are merged into a small store twice (load and reload) through the loader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "connection/tree_load.h"
#include "support/null_tree_load_host.h"

namespace {

using namespace torvin;

// Every command the loader issues gets a one-record reply.
class OneRecordHost : public NullTreeLoadHost {
  public:
    bool Call(const std::string&, std::string& reply) override {
        reply = "+OK\r\n1;One\r\n.\r\n";
        return true;
    }
};

const std::string kG = "{00000000-0000-0000-0000-000000000001}";
const std::string kD = "{00000000-0000-0000-0000-000000000002}";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    OneRecordHost host;
    CNodeStore store;
    CTreeLoader loader(host, store);
    loader.UpdateGroups("+OK\r\n" + kG + ";g;;;0;0;0;1\r\n.\r\n");
    CMonitorNode* group = store.Head();
    loader.UpdateDevices("+OK\r\n" + kD + ";d\r\n.\r\n", group);
    CMonitorNode* device = group->Next();
    loader.UpdateObjects("+OK\r\no;0;0;0;0;0;0;;\r\n.\r\n", device);
    CMonitorNode* object = device->Next();
    for (int pass = 0; pass < 2; ++pass) {
        switch (data[0] % 4) {
            case 0:
                loader.UpdateGroups(reply);
                break;
            case 1:
                if (store.Contains(group)) loader.UpdateDevices(reply, group);
                break;
            case 2:
                if (store.Contains(device)) loader.UpdateObjects(reply, device);
                break;
            default:
                if (store.Contains(object)) loader.UpdateInstances(reply, object);
                break;
        }
        loader.RefreshTree();
        store.RemoveExpired();
    }
    return 0;
}
