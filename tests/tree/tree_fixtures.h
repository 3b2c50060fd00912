// Small builders of nodes for the store and display tests.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "tree/monitor_node.h"

namespace torvin::testing {

// A 38-character identifier with `n` in its last group.
inline std::string Guid(int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{00000000-0000-0000-0000-%012d}", n);
    return buf;
}

inline std::unique_ptr<CGroupNode> MakeGroup(const std::string& id, const std::string& name) {
    auto g = std::make_unique<CGroupNode>();
    g->id = id;
    g->name = name;
    return g;
}

inline std::unique_ptr<CDeviceNode> MakeDevice(const std::string& id, const std::string& name,
                                               int order = 0) {
    auto d = std::make_unique<CDeviceNode>();
    d->id = id;
    d->name = name;
    d->order = order;
    return d;
}

inline std::unique_ptr<CObjectNode> MakeObject(const std::string& name, int order,
                                               const std::string& description = {}) {
    auto o = std::make_unique<CObjectNode>();
    o->name = name;
    o->order = order;
    o->description = description;
    return o;
}

inline std::unique_ptr<CInstanceNode> MakeInstance(const std::string& id,
                                                   const std::string& description,
                                                   int order = kDefaultOrder) {
    auto i = std::make_unique<CInstanceNode>();
    i->id = id;
    i->description = description;
    i->order = order;
    return i;
}

}  // namespace torvin::testing
