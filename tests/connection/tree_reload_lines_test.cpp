// Reloads that skip the records whose line has not changed: the line fingerprint, the local
// changes that an unchanged reload must still undo, and a random model run that compares every
// reload with one that parses and merges every record.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/trace.h"
#include "connection/tree_load.h"
#include "support/null_tree_load_host.h"
#include "tree/record_fingerprint.h"

namespace torvin {
namespace {

// Checks that a reload which skips records whose line is unchanged ends exactly where a reload
// that parses every record would. The fingerprint tests require that each byte, length and seed
// change gives another value in both halves. An installation model builds the server's replies.
// ModelHost serves them and records calls, queued commands and recoveries. Client pairs a store,
// loader and host and reloads level by level. The local-change tests require that an unchanged
// reload still undoes each change. The random test drives a skipping and a parsing client through
// identical steps and compares everything each one did.
std::string Guid(int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{00000000-0000-0000-0000-%012d}", n);
    return buf;
}

// ---- fingerprints ----

TEST(RecordFingerprint, EveryChangeOfByteLengthOrSeedGivesAnotherFingerprint) {
    // Lengths around the 16-byte blocks and the overlapping last block; a zero byte appended
    // must count (short lines are zero-padded).
    for (std::size_t len = 0; len <= 50; ++len) {
        // The line repeats the alphabet, so len 30 gives a to z and then "abcd"; a fixed pattern
        // makes every failing length reproducible.
        std::string line;
        for (std::size_t i = 0; i < len; ++i) line += static_cast<char>('a' + i % 26);
        const RecordFingerprint base = FingerprintOf(line);
        // Even the zero-length line must give a non-empty fingerprint, so an empty line cannot be
        // taken for the Empty state.
        EXPECT_FALSE(base.Empty());
        // A fresh string with the same bytes must give the same fingerprint, so the result depends
        // on content alone.
        EXPECT_EQ(base, FingerprintOf(std::string(line)));
        // Each variant is checked against the base and all earlier variants, both as a pair and as
        // each half separately.
        std::set<std::pair<std::uint64_t, std::uint64_t>> seen{{base.lo, base.hi}};
        std::set<std::uint64_t> los{base.lo}, his{base.hi};
        // add fails with the length and a description of the variant whenever a fingerprint or
        // either half repeats.
        auto add = [&](const RecordFingerprint& f, const std::string& what) {
            EXPECT_TRUE(seen.insert({f.lo, f.hi}).second) << "len " << len << ": " << what;
            // Each half on its own tells the variants apart as well.
            EXPECT_TRUE(los.insert(f.lo).second) << "len " << len << ": " << what;
            EXPECT_TRUE(his.insert(f.hi).second) << "len " << len << ": " << what;
        };
        for (std::size_t i = 0; i < len; ++i) {
            // Four replacement bytes per position: a letter, the field separator, a zero byte
            // (which must not vanish into the zero padding) and a byte with the high bit set.
            for (char c : {'b', ';', '\0', '\xff'}) {
                std::string changed = line;
                // A byte already equal to c would rebuild the base line itself, and add would then
                // report a repeat.
                if (changed[i] == c) continue;
                changed[i] = c;
                add(FingerprintOf(changed), "byte " + std::to_string(i) + " = " +
                                                std::to_string(static_cast<unsigned char>(c)));
            }
        }
        // Appending a zero must change the result even though the padded short block would hold
        // the same bytes.
        add(FingerprintOf(line + std::string(1, '\0')), "a zero byte appended");
        add(FingerprintOf(line + "x"), "a byte appended");
        // Dropping the last byte, only when there is one, checks that the length counts and not
        // just the content.
        if (len) add(FingerprintOf(line.substr(0, len - 1)), "the last byte dropped");
        // Seeds 1, 2 and 3 must each differ from the base, which uses the one-argument overload,
        // and from each other.
        for (std::uint64_t seed : {1, 2, 3}) add(FingerprintOf(line, seed), "seed");
    }
}

// Two hundred thousand record lines that differ only in the leading number, key and value must
// give that many distinct lo halves and distinct hi halves. ASSERT stops at the first repeat and
// reports its n.
TEST(RecordFingerprint, NoEqualHalvesAmongManySimilarRecordLines) {
    std::set<std::uint64_t> los, his;
    for (int n = 0; n < 200000; ++n) {
        // n % 97 repeats the value every 97 lines, so the only things that separate those lines
        // are the leading number and Guid(n).
        const std::string line = std::to_string(n) + ";" + Guid(n) + ";Temperature;" +
                                 std::to_string(n % 97) + ".5;numeric;;0;;;;0;3;0;1;1;;4001";
        const RecordFingerprint f = FingerprintOf(line);
        ASSERT_TRUE(los.insert(f.lo).second) << n;
        ASSERT_TRUE(his.insert(f.hi).second) << n;
    }
}

// ---- an installation model and a host that serves it ----

struct InstanceModel {
    // n is the record's leading number and also, through Guid, its key, its metric name and its
    // GML request.
    int n = 0;
    std::string type = "numeric";
    int value = 0;
    int severity = 0;
    int oos = 0;
    std::string order;       // empty: the default
    int labels = 0;          // which label list "GML" answers
    bool bad = false;        // a field that fails its check
    bool dupBefore = false;  // preceded by a line of the same metric with another value
    bool hidden = false;     // left out of the reply for a while
};
struct ObjectModel {
    // name is the object's key in the instance request, and it also forms the description.
    std::string name;
    int severity = 0;
    int oos = 0;
    std::string order;  // empty: its position
    bool bad = false;
    std::vector<InstanceModel> instances;
};
struct DeviceModel {
    // id becomes the device key through Guid; bad writes "x" where oos would go.
    int id = 0;
    std::string name;
    int severity = 0;
    int oos = 0;
    bool bad = false;
    std::vector<ObjectModel> objects;
};
struct GroupModel {
    // The group line carries the device count, so adding or removing a device changes this line as
    // well.
    int id = 0;
    std::string name;
    int severity = 0;
    std::vector<DeviceModel> devices;
};

// Wraps lines as a multi-record reply: a "+OK <count> Records" line, each line ended by CRLF, and
// a closing "." line. Reply({}) gives "+OK 0 Records\r\n.\r\n".
std::string Reply(const std::vector<std::string>& lines) {
    std::string r = "+OK " + std::to_string(lines.size()) + " Records\r\n";
    for (const auto& l : lines) r += l + "\r\n";
    return r + ".\r\n";
}

std::string GroupLine(const GroupModel& g) {
    return Guid(g.id) + ";" + g.name + ";desc;;0;" + std::to_string(g.severity) + ";0;" +
           std::to_string(g.devices.size()) + ";SU-IN;";
}
std::string DeviceLine(const DeviceModel& d) {
    // The oos field is written as "x" for a bad device, so a bad device differs from its good form
    // only there.
    return Guid(d.id) + ";" + d.name + ";os;ip;desc;1;0;" + std::to_string(d.severity) + ";" +
           (d.bad ? "x" : std::to_string(d.oos)) + ";0;0;apps;0;type;0;1;1;1;1";
}
std::string ObjectLine(const ObjectModel& o) {
    // An empty order leaves its field blank between the separators; the description is the name
    // with " desc" appended.
    return o.name + ";" + std::to_string(o.severity) + ";0;0;" +
           (o.bad ? "x" : std::to_string(o.oos)) + ";0;0;" + o.order + ";" + o.name + " desc";
}
// value is a separate argument so that one instance can also produce its duplicate line, carrying
// value + 1000.
std::string InstanceLine(const InstanceModel& i, int value) {
    return std::to_string(i.n) + ";" + Guid(i.n) + ";Metric " + std::to_string(i.n) + ";" +
           std::to_string(value) + ";" + i.type + ";;0;;;;0;" +
           (i.bad ? "x" : std::to_string(i.severity)) + ";" + std::to_string(i.oos) + ";1;1;" +
           i.order + ";0;0;0;0;0;;0;src";
}

struct Installation {
    std::vector<GroupModel> groups;

    std::string Groups() const {
        std::vector<std::string> lines;
        for (const auto& g : groups) lines.push_back(GroupLine(g));
        return Reply(lines);
    }
    // The reply to `command`, or nothing for an unknown request.
    std::optional<std::string> Answer(const std::string& command) const {
        // Requests are matched by their exact text, CRLF included. The search goes through groups,
        // devices, objects and then instances, and the first match answers.
        if (command == "grps4\r\n") return Groups();
        for (const auto& g : groups) {
            if (command == "hsts3 " + Guid(g.id) + "\r\n") {
                std::vector<std::string> lines;
                for (const auto& d : g.devices) lines.push_back(DeviceLine(d));
                return Reply(lines);
            }
            for (const auto& d : g.devices) {
                if (command == "objs2 " + Guid(d.id) + "\r\n") {
                    std::vector<std::string> lines;
                    for (const auto& o : d.objects) lines.push_back(ObjectLine(o));
                    return Reply(lines);
                }
                for (const auto& o : d.objects) {
                    if (command == "ists2_1 " + Guid(d.id) + " " + o.name + "\r\n") {
                        std::vector<std::string> lines;
                        for (const auto& i : o.instances) {
                            // A hidden instance is left out entirely, along with its duplicate.
                            if (i.hidden) continue;
                            // A dupBefore instance sends an extra line first; for example, value 2
                            // sends a line with 1002 and then a line with 2.
                            if (i.dupBefore) lines.push_back(InstanceLine(i, i.value + 1000));
                            lines.push_back(InstanceLine(i, i.value));
                        }
                        return Reply(lines);
                    }
                    for (const auto& i : o.instances) {
                        // The first label depends on labels, so changing labels changes what GML
                        // returns while the instance's record line stays the same.
                        if (command == "GML " + Guid(i.n) + "\r\n")
                            return "+OK\r\n0;Closed " + std::to_string(i.labels) +
                                   "\r\n1;Open\r\n.\r\n";
                    }
                }
            }
        }
        return std::nullopt;
    }
};

// Serves the model; an unknown parent gets an empty reply. Keeps what the loader did.
class ModelHost : public NullTreeLoadHost {
  public:
    // Holds a reference, so the Installation must outlive the host. The random test relies on
    // this: later changes to the model show up in the replies that follow.
    explicit ModelHost(const Installation& in) : in_(in) {}
    bool Call(const std::string& command, std::string& reply) override {
        // Each command is recorded before it is answered, so unknown requests appear in calls too.
        calls.push_back(command);
        // The hook runs before the reply is built, as if another thread acted while the label
        // request was in flight.
        if (duringLabels && command.rfind("GML ", 0) == 0) duringLabels();
        if (auto a = in_.Answer(command)) {
            reply = *a;
            return true;
        }
        // An unknown GML gets an error and false. Any other unknown request gets an empty record
        // list and true, so a parent that has vanished from the model loads as having no children.
        reply = command.rfind("GML ", 0) == 0 ? "-ERR no metric" : Reply({});
        return command.rfind("GML ", 0) != 0;
    }
    void QueueCommand(ConnectionCommand command, CMonitorNode* node) override {
        queued.emplace_back(command, node);
    }
    // Counted so that the two clients' recoveries can be compared step by step.
    void RecoverFromTMSError() override { ++recoveries; }

    std::vector<std::string> calls;
    std::vector<std::pair<ConnectionCommand, CMonitorNode*>> queued;
    int recoveries = 0;
    // Runs as each label fetch goes out: what another thread may do to the store meanwhile.
    std::function<void()> duringLabels;

  private:
    const Installation& in_;
};

// Every field of every node, in list order.
std::vector<std::string> Dump(const CNodeStore& store) {
    // Each node becomes one string: its kind, key, name, common flags and its class's own fields.
    // Comparing two dumps therefore compares node order as well as every field.
    std::vector<std::string> out;
    store.ForEach([&](const CMonitorNode& n) {
        std::string s = std::to_string(KindValue(n.GetKind())) + "|" + n.id + "|" + n.name + "|" +
                        n.description + "|";
        for (int v : {n.severity, n.eventSeverity, int(n.expanded), int(n.expired),
                      int(n.outOfService), n.state, n.rt, int(n.canAck), int(n.canEditEvent),
                      int(n.canEditThreshold), int(n.canDisableMetric), n.nodeClass, n.nodeState})
            s += std::to_string(v) + ",";
        // Each dynamic_cast adds the fields of the class it matches; a node that matches none
        // keeps only the common part.
        if (const auto* g = dynamic_cast<const CGroupNode*>(&n))
            s += "|" + std::to_string(g->deviceCount) + g->groupType + g->groupText2;
        if (const auto* d = dynamic_cast<const CDeviceNode*>(&n))
            s += "|" + d->ip + d->os + d->applications + d->deviceType + "," +
                 std::to_string(d->deviceValue) + "," + std::to_string(d->order);
        if (const auto* o = dynamic_cast<const CObjectNode*>(&n))
            s += "|" + std::to_string(o->order);
        if (const auto* i = dynamic_cast<const CInstanceNode*>(&n)) {
            s += "|" + std::to_string(i->instanceId) + "," + i->currentValue + "," +
                 std::to_string(int(i->dataType)) + "," + std::to_string(i->isDynamic) + "," +
                 std::to_string(i->order) + "," + std::to_string(i->iTimer) + "," + i->labelSource +
                 "," + std::to_string(i->eventsEnabled) + std::to_string(i->commandsEnabled) +
                 std::to_string(i->hasTrackingData) + "," + std::to_string(i->realSiteType) + "|";
            // Labels and properties are appended in container order, so replacing a label list by
            // hand shows in the dump.
            for (const auto& [v, l] : i->metricLabels) s += std::to_string(v) + "=" + l + ";";
            for (const auto& [k, v] : i->properties) s += k + "=" + v + ";";
        }
        out.push_back(s);
    });
    return out;
}

// Collects pointers in store order. They are valid only while the store keeps those nodes.
std::vector<CMonitorNode*> NodesOf(CNodeStore& store, NodeKind kind) {
    std::vector<CMonitorNode*> nodes;
    store.ForEach([&](CMonitorNode& n) {
        if (n.GetKind() == kind) nodes.push_back(&n);
    });
    return nodes;
}

// A store with its loader and the host that feeds it.
struct Client {
    // host is declared before store and loader, so it is constructed first and loader can be given
    // both.
    explicit Client(const Installation& in, bool skipUnchanged) : host(in) {
        loader.SetSkipUnchangedLines(skipUnchanged);
    }
    // Every level, parents in list order: the reload the connection thread does each minute.
    void LoadAll() {
        std::string reply;
        // Groups first; each later level's node list is taken only after the level above has
        // loaded, so newly added parents get their children in the same pass.
        host.Call("grps4\r\n", reply);
        loader.UpdateGroups(reply);
        for (NodeKind kind : {NodeKind::Group, NodeKind::Device, NodeKind::Object})
            for (CMonitorNode* n : NodesOf(store, kind)) LoadChildren(n);
    }
    // A node freed meanwhile (another thread removed it) is left out.
    int LoadChildren(CMonitorNode* n) {
        {
            // The lock is held only for the membership check; the request and the update run after
            // it is released.
            auto lock = store.Lock();
            // -2 marks a node that is no longer in the store, so the two clients' results stay
            // comparable.
            if (!store.Contains(n)) return -2;
        }
        std::string reply;
        switch (n->GetKind()) {
            case NodeKind::Group:
                host.Call("hsts3 " + n->id + "\r\n", reply);
                return loader.UpdateDevices(reply, n);
            case NodeKind::Device:
                host.Call("objs2 " + n->id + "\r\n", reply);
                return loader.UpdateObjects(reply, n);
            default:
                // Answer matches this request on the device's Guid and the object's name, so
                // GetIdAt(2) must give the device key for the instance load to be served.
                host.Call("ists2_1 " + n->GetIdAt(2) + " " + n->name + "\r\n", reply);
                return loader.UpdateInstances(reply, n);
        }
    }
    // Gives node's position in store order, or -1 when the node is absent; used to compare queued
    // commands across clients by position instead of by pointer.
    int Index(const CMonitorNode* node) const {
        int i = 0, found = -1;
        store.ForEach([&](const CMonitorNode& n) {
            if (&n == node) found = i;
            ++i;
        });
        return found;
    }
    // Gives the node at position index in store order, or nullptr when index is past the end.
    CMonitorNode* At(int index) {
        int i = 0;
        CMonitorNode* found = nullptr;
        store.ForEach([&](CMonitorNode& n) {
            if (i++ == index) found = &n;
        });
        return found;
    }

    ModelHost host;
    CNodeStore store;
    CTreeLoader loader{host, store};
};

// Two groups, each with two devices, each with two objects of three instances. One counter numbers
// everything: the groups are 1 and 16, the first devices are 2 and 9, and the last instance is 30.
Installation SmallInstallation() {
    Installation in;
    int next = 1;
    for (int g = 0; g < 2; ++g) {
        GroupModel gm{next++, "Group " + std::to_string(g), 0, {}};
        for (int d = 0; d < 2; ++d) {
            DeviceModel dm;
            dm.id = next++;
            dm.name = "Device " + std::to_string(d);
            // oos of the second device is 1, so its out-of-service comes from the record rather
            // than from a local change.
            dm.oos = d;  // one device out of service by its record
            for (int o = 0; o < 2; ++o) {
                ObjectModel om;
                om.name = "Case " + std::to_string(o);
                om.oos = o;
                for (int i = 0; i < 3; ++i) {
                    InstanceModel im;
                    im.n = next++;
                    // In each object the first instance is a state metric, and the third starts
                    // out of service by its record.
                    im.type = i == 0 ? "state" : "numeric";
                    im.value = i;
                    im.oos = i == 2;
                    om.instances.push_back(im);
                }
                dm.objects.push_back(om);
            }
            gm.devices.push_back(dm);
        }
        in.groups.push_back(gm);
    }
    return in;
}

// ---- local changes ----

struct LocalChange {
    // what names the case in SCOPED_TRACE; apply makes the change while the caller holds the store
    // lock.
    const char* what;
    std::function<void(Client&)> apply;
};

TEST(ReloadUnchangedLines, AReloadOfUnchangedLinesUndoesEveryLocalChange) {
    // Picks by kind and position in store order; for example, Device 0 is the first group's first
    // device.
    auto node = [](Client& c, NodeKind kind, std::size_t i) { return NodesOf(c.store, kind)[i]; };
    const LocalChange cases[] = {
        {"device out of service, cascading to its objects and instances",
         [&](Client& c) { node(c, NodeKind::Device, 0)->SetOutOfService(true); }},
        {"device in service though its record says out of service",
         [&](Client& c) { node(c, NodeKind::Device, 1)->SetOutOfService(false); }},
        {"object out of service, cascading to its instances",
         [&](Client& c) { node(c, NodeKind::Object, 0)->SetOutOfService(true); }},
        {"object in service",
         [&](Client& c) { node(c, NodeKind::Object, 1)->SetOutOfService(false); }},
        {"instance out of service",
         [&](Client& c) { node(c, NodeKind::Instance, 1)->SetOutOfService(true); }},
        {"instance in service",
         [&](Client& c) { node(c, NodeKind::Instance, 2)->SetOutOfService(false); }},
        {"fields changed by hand, then the line forgotten",
         [&](Client& c) {
             // ForgetRecordLine drops the stored line, so the next reload cannot skip these two
             // records and must restore their server fields.
             auto* i = static_cast<CInstanceNode*>(node(c, NodeKind::Instance, 1));
             i->severity = 9;
             i->currentValue = "local";
             i->order = 5;
             i->ForgetRecordLine();
             auto* d = static_cast<CDeviceNode*>(node(c, NodeKind::Device, 0));
             d->ip = "local";
             d->ForgetRecordLine();
         }},
        {"a record merged outside a reload",
         [&](Client& c) {
             // A bare record with only the key, value and severity set is merged under the first
             // object, as an update from outside a reload would be.
             CInstanceNode r;
             r.id = node(c, NodeKind::Instance, 1)->id;
             r.currentValue = "merged";
             r.severity = 7;
             c.store.MergeRecord(r, node(c, NodeKind::Object, 0));
         }},
        {"labels of a state metric replaced",
         [&](Client& c) {
             static_cast<CInstanceNode*>(node(c, NodeKind::Instance, 0))->metricLabels = {
                 {5, "local"}};
         }},
        {"a device's object expired, an instance removed",
         [&](Client& c) {
             // Object 3 is the second object of the first group's second device. For the dump to
             // match afterwards, the reload must clear the hand-set expired flag and bring the
             // removed instance back.
             node(c, NodeKind::Object, 3)->expired = true;
             c.store.RemoveNode(node(c, NodeKind::Instance, 4));
         }},
    };
    const Installation in = SmallInstallation();
    for (const LocalChange& change : cases) {
        SCOPED_TRACE(change.what);
        Client c(in, true);
        c.LoadAll();  // fresh: no fingerprints yet
        c.LoadAll();  // parses every line and keeps their fingerprints
        const std::vector<std::string> server = Dump(c.store);
        {
            // Each change runs under the lock, as another thread's change would.
            auto lock = c.store.Lock();
            change.apply(c);
        }
        // A change that left the dump untouched would prove nothing about the reload.
        ASSERT_NE(Dump(c.store), server);
        c.LoadAll();
        // RemoveExpired drops whatever the reload left expired, so a node that a reload failed to
        // mark seen would be missing from the dump.
        c.store.RemoveExpired();
        EXPECT_EQ(Dump(c.store), server);
        EXPECT_TRUE(c.store.CheckConsistency());
    }
}

TEST(ReloadUnchangedLines, UnchangedLinesAreNeitherParsedNorCopied) {
    // Why every local change must forget the line: a field written by hand alone survives an
    // unchanged reload (the record is skipped), and goes as soon as the line changes.
    Installation in = SmallInstallation();
    Client c(in, true);
    c.LoadAll();
    c.LoadAll();
    // Instance 1 is the second instance of the first object, the one whose severity the model
    // changes below.
    auto* i = static_cast<CInstanceNode*>(NodesOf(c.store, NodeKind::Instance)[1]);
    i->severity = 9;
    c.LoadAll();
    EXPECT_EQ(i->severity, 9);
    // The skipped record still counts as seen, so the node is not expired.
    EXPECT_FALSE(i->expired);
    // A new severity changes the line, so the record is parsed and its fields copied over the
    // hand-written 9.
    in.groups[0].devices[0].objects[0].instances[1].severity = 2;
    c.LoadAll();
    EXPECT_EQ(i->severity, 2);

    // With skipping off, every reload copies the record.
    Client plain(in, false);
    plain.LoadAll();
    plain.LoadAll();
    auto* p = static_cast<CInstanceNode*>(NodesOf(plain.store, NodeKind::Instance)[1]);
    p->severity = 9;
    plain.LoadAll();
    // plain never skips, so the hand-written 9 gives way to the model's severity, which is already
    // 2.
    EXPECT_EQ(p->severity, 2);
}

TEST(ReloadUnchangedLines, ANodeRemovedWhileLabelsAreFetchedIsLoadedAgain) {
    // A metric left out of one reply is expired; back in the next one with its old line it
    // matches its stored node, which another thread removes while the labels are fetched.
    Installation in = SmallInstallation();
    InstanceModel& back = in.groups[0].devices[0].objects[0].instances[1];
    Client fast(in, true);
    Client plain(in, false);
    // Two loads each: the second one gives the skipping client its fingerprints.
    for (Client* c : {&fast, &plain}) {
        c->LoadAll();
        c->LoadAll();
    }
    back.hidden = true;
    // One reload without the metric leaves its node expired in both clients.
    for (Client* c : {&fast, &plain}) c->LoadAll();
    back.hidden = false;
    for (Client* c : {&fast, &plain}) {
        // The hook removes the expired node with that key while its labels are being fetched, so
        // the load has to cope with a matched node vanishing mid-load.
        c->host.duringLabels = [c, id = Guid(back.n)] {
            auto lock = c->store.Lock();
            for (CMonitorNode* n : NodesOf(c->store, NodeKind::Instance))
                if (n->id == id && n->expired) c->store.RemoveNode(n);
        };
        c->LoadAll();
        c->host.duringLabels = nullptr;
    }
    // The skipping client must end where the parsing client does, with the metric present again
    // and not expired.
    EXPECT_EQ(Dump(fast.store), Dump(plain.store));
    const CMonitorNode* again = fast.store.FindById(NodeKind::Instance, Guid(back.n));
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->expired);
    EXPECT_TRUE(fast.store.CheckConsistency());
}

// ---- random model ----

// Applies one random change to the installation.
void Mutate(Installation& in, std::mt19937& rng, int& next) {
    // pick(n) gives 0 to n-1; chance(p) is true about p times in a hundred.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    // The model grows top down. A new group comes 3% of the time or when there is none. Otherwise
    // a device, object or instance is inserted when its level is empty or by chance, and only then
    // is an existing instance or one of its parents changed.
    if (in.groups.empty() || chance(3)) {
        // Braced initializers run left to right, so next 100 gives id 100 named "Group 101".
        in.groups.push_back({next++, "Group " + std::to_string(next), 0, {}});
        return;
    }
    GroupModel& g = in.groups[pick(in.groups.size())];
    if (g.devices.empty() || chance(5)) {
        DeviceModel d;
        d.id = next++;
        d.name = "Device " + std::to_string(d.id);
        // pick(size + 1) allows insertion after the last element as well.
        g.devices.insert(g.devices.begin() + static_cast<long>(pick(g.devices.size() + 1)), d);
        return;
    }
    DeviceModel& d = g.devices[pick(g.devices.size())];
    if (d.objects.empty() || chance(5)) {
        ObjectModel o;
        o.name = "Case " + std::to_string(next++);
        if (chance(30)) o.order = std::to_string(pick(5));
        d.objects.insert(d.objects.begin() + static_cast<long>(pick(d.objects.size() + 1)), o);
        return;
    }
    ObjectModel& o = d.objects[pick(d.objects.size())];
    if (o.instances.empty() || chance(10)) {
        InstanceModel i;
        i.n = next++;
        i.type = chance(30) ? "state" : "numeric";
        o.instances.insert(o.instances.begin() + static_cast<long>(pick(o.instances.size() + 1)),
                           i);
        return;
    }
    InstanceModel& i = o.instances[pick(o.instances.size())];
    // Cases 0 to 9 change the instance or its siblings, 10 and 11 the object, 12 to 14 reorder or
    // change the device level, and the default (15) removes something or changes the group's
    // severity.
    switch (pick(16)) {
        case 0:
            i.value = static_cast<int>(pick(4));
            break;
        case 1:
            i.severity = static_cast<int>(pick(11));
            break;
        case 2:
            i.oos = !i.oos;
            break;
        case 3:
            i.type = i.type == "state" ? "numeric" : "state";
            break;
        case 4:
            i.order = chance(50) ? "" : std::to_string(pick(4));
            break;
        case 5:
            i.labels = static_cast<int>(pick(3));
            break;
        case 6:
            i.bad = chance(30);
            break;
        case 7:
            i.dupBefore = !i.dupBefore;
            break;
        case 8:
            if (chance(50))
                i.hidden = !i.hidden;
            else
                o.instances.erase(o.instances.begin() +
                                  static_cast<long>(pick(o.instances.size())));
            break;
        case 9:
            // Both positions are drawn independently and may be equal, which leaves the order as
            // it was.
            std::swap(o.instances[pick(o.instances.size())], o.instances[pick(o.instances.size())]);
            break;
        case 10:
            o.severity = static_cast<int>(pick(11));
            o.bad = chance(20);
            break;
        case 11:
            o.order = chance(50) ? "" : std::to_string(pick(4));
            break;
        case 12:
            std::swap(d.objects[pick(d.objects.size())], d.objects[pick(d.objects.size())]);
            break;
        case 13:
            d.severity = static_cast<int>(pick(11));
            d.bad = chance(20);
            d.oos = chance(50);
            break;
        case 14:
            std::swap(g.devices[pick(g.devices.size())], g.devices[pick(g.devices.size())]);
            break;
        default:
            // About 30% of the time an object goes, about 14% a device, and otherwise only the
            // group's severity changes.
            if (chance(30))
                d.objects.erase(d.objects.begin() + static_cast<long>(pick(d.objects.size())));
            else if (chance(20))
                g.devices.erase(g.devices.begin() + static_cast<long>(pick(g.devices.size())));
            else
                g.severity = static_cast<int>(pick(11));
            break;
    }
}

// What one step did, comparable between the two clients.
struct StepRecord {
    // Holds everything one step produced; the defaulted == compares the whole record.
    std::vector<std::string> traces;
    std::vector<int> results;
    std::vector<std::string> calls;
    std::vector<std::pair<int, int>> queued;  // command, node index
    int recoveries = 0;
    std::vector<std::string> store;
    bool consistent = false;
    bool operator==(const StepRecord&) const = default;
};

TEST(ReloadUnchangedLines, RandomReloadsMatchReloadsThatParseEveryLine) {
    std::vector<std::string> traces;
    // Both clients write into one vector, which each run clears first, so each record holds only
    // its own traces.
    SetTraceCallback([&](std::string_view line) { traces.emplace_back(line); });
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 model(seed);
        int next = 1;
        Installation in = SmallInstallation();
        // SmallInstallation used ids 1 to 30, so ids from 100 up never clash with them.
        next = 100;
        Client fast(in, true);
        Client plain(in, false);
        for (int step = 0; step < 120; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            // Mutations happen once per step, before both clients run, so both read the same
            // installation.
            const int mutations = static_cast<int>(model() % 4);
            for (int m = 0; m < mutations; ++m) Mutate(in, model, next);
            const unsigned op = model() % 10;
            // Both clients seed a pickRng with the same value, so they choose the same nodes by
            // position as long as their stores match.
            const unsigned pickSeed = model();
            const bool meddle = model() % 4 == 0;  // another thread changes the store meanwhile
            auto run = [&](Client& c) {
                StepRecord r;
                traces.clear();
                c.host.calls.clear();
                c.host.queued.clear();
                c.host.recoveries = 0;
                std::mt19937 pickRng(pickSeed);
                auto pickNode = [&](NodeKind kind) -> CMonitorNode* {
                    const auto nodes = NodesOf(c.store, kind);
                    return nodes.empty() ? nullptr : nodes[pickRng() % nodes.size()];
                };
                c.host.duringLabels = nullptr;
                if (meddle) {
                    // Metrics only: the loads hold their parents across the fetch.
                    // Expired ones first: they may be back in the reply being loaded.
                    c.host.duringLabels = [&c, &pickRng, pickNode] {
                        auto lock = c.store.Lock();
                        std::vector<CMonitorNode*> expired;
                        for (CMonitorNode* n : NodesOf(c.store, NodeKind::Instance))
                            if (n->expired) expired.push_back(n);
                        if (!expired.empty())
                            c.store.RemoveNode(expired[pickRng() % expired.size()]);
                        else if (CMonitorNode* n = pickNode(NodeKind::Instance))
                            n->SetOutOfService(pickRng() % 2);
                    };
                }
                // Ops 0–1 reload everything, 2–4 load one parent's children, 5 loads a batch of
                // objects' instances, 6 sets out-of-service by hand, 7 removes expired nodes, 8
                // toggles expansion, 9 replaces labels by hand.
                switch (op) {
                    case 0:
                    case 1:
                        c.LoadAll();
                        break;
                    case 2:
                    case 3:
                    case 4: {
                        const NodeKind kinds[] = {NodeKind::Group, NodeKind::Device,
                                                  NodeKind::Object};
                        // Results are recorded so the two clients' return values, -2 included, can
                        // be compared.
                        if (CMonitorNode* n = pickNode(kinds[pickRng() % 3]))
                            r.results.push_back(c.LoadChildren(n));
                        break;
                    }
                    case 5: {  // a batch of instance loads
                        auto objects = NodesOf(c.store, NodeKind::Object);
                        std::vector<CMonitorNode*> some;
                        for (CMonitorNode* o : objects)
                            if (pickRng() % 2) some.push_back(o);
                        c.loader.LoadLevel(ConnectionCommand::LOADINSTANCES, some);
                        break;
                    }
                    case 6: {
                        auto lock = c.store.Lock();
                        const NodeKind kinds[] = {NodeKind::Device, NodeKind::Object,
                                                  NodeKind::Instance};
                        if (CMonitorNode* n = pickNode(kinds[pickRng() % 3]))
                            n->SetOutOfService(pickRng() % 2);
                        break;
                    }
                    case 7: {
                        auto lock = c.store.Lock();
                        c.store.RemoveExpired();
                        break;
                    }
                    case 8: {
                        auto lock = c.store.Lock();
                        const NodeKind kinds[] = {NodeKind::Group, NodeKind::Device,
                                                  NodeKind::Object};
                        if (CMonitorNode* n = pickNode(kinds[pickRng() % 3]))
                            n->expanded = !n->expanded;
                        break;
                    }
                    default: {  // labels refreshed by hand
                        auto lock = c.store.Lock();
                        // A null pick stays null through the cast, so an empty store changes
                        // nothing.
                        if (auto* n = static_cast<CInstanceNode*>(pickNode(NodeKind::Instance)))
                            n->metricLabels = {{static_cast<int>(pickRng() % 3), "refreshed"}};
                        break;
                    }
                }
                // Cleared so the hook cannot fire during a later step or in the other client.
                c.host.duringLabels = nullptr;
                r.traces = traces;
                r.calls = c.host.calls;
                for (const auto& [command, node] : c.host.queued)
                    r.queued.emplace_back(static_cast<int>(command), c.Index(node));
                r.recoveries = c.host.recoveries;
                r.store = Dump(c.store);
                r.consistent = c.store.CheckConsistency();
                return r;
            };
            // Each step draws op, pickSeed and meddle once, so both clients run the same operation
            // on the same installation.
            const StepRecord a = run(fast);
            const StepRecord b = run(plain);
            ASSERT_TRUE(a.consistent);
            // The store is compared first and names the op, which is the likeliest difference to
            // need it.
            ASSERT_EQ(a.store, b.store) << "op " << op;
            ASSERT_EQ(a.results, b.results);
            ASSERT_EQ(a.calls, b.calls);
            ASSERT_EQ(a.queued, b.queued);
            ASSERT_EQ(a.recoveries, b.recoveries);
            ASSERT_EQ(a.traces, b.traces);
        }
    }
    // The callback refers to traces, so it is removed before traces goes out of scope.
    SetTraceCallback(nullptr);
}

}  // namespace
}  // namespace torvin
