// The demo installation and the generator's variety option reach every rule of the tree's
// context menus: each right off in turn, the rights value both ways, the short menus of
// instances, the provider's group types, application areas and device types, and names that
// need encoding in a page address. The rules read the fields as the client receives them, so
// the installations are read through the protocol.
#include <cstdint>
#include <functional>
#include <set>

#include "sim_client.h"

namespace torvin::sim::testing {
namespace {

// One node as served, with the records of the group and device above it.
struct Served {
    // kind selects which record vector Own returns, and each child node is a copy of its parent,
    // so an instance node still carries the group, device and object records above it; the rules
    // read those through n.group and n.device.
    int kind = 0;  // 1 group, 2 device, 3 object, 4 instance
    std::string path;
    std::vector<std::string> group, device, object, instance;

    // Any kind other than 1, 2 or 3 falls through to instance, so a node left at kind 0 yields the
    // empty instance vector.
    const std::vector<std::string>& Own() const {
        return kind == 1 ? group : kind == 2 ? device : kind == 3 ? object : instance;
    }
};

// Every node, in the order the server sends them; `lines` collects every record line.
std::vector<Served> ReadTree(Client& c, std::string* lines = nullptr) {
    // The walk is depth first. Each group is pushed before its devices, each device before its
    // objects, and each object before its instances, which is the served order that FirstReaching
    // and every demoPath rely on.
    std::vector<Served> out;
    auto keep = [&](const std::string& line) {
        // Without a lines pointer the records are only parsed. With one, each line is appended
        // with a newline so ServedText can compare or hash the whole tree as one string.
        if (lines) *lines += line + "\n";
    };
    for (auto& g : c.CallRecords("grps4")) {
        keep(g);
        Served sg;
        sg.kind = 1;
        sg.group = Fields(g);
        // The path starts from field 1 of the group record, the same index as kGroupName, while
        // field 0 is the key sent with the device request.
        sg.path = sg.group[1];
        out.push_back(sg);
        // Field 0 of each group record keys its device request; field 0 of each device record
        // likewise keys the object and instance requests.
        for (auto& d : c.CallRecords("hsts3 " + sg.group[0])) {
            keep(d);
            // Copying the parent keeps its records and path, so only this level's record and path
            // segment are set. For example, "Southgate Market" plus device "Store 102 Walk-ins"
            // gives "Southgate Market/Store 102 Walk-ins".
            Served sd = sg;
            sd.kind = 2;
            sd.device = Fields(d);
            sd.path += "/" + sd.device[1];
            out.push_back(sd);
            for (auto& o : c.CallRecords("objs2 " + sd.device[0])) {
                keep(o);
                Served so = sd;
                so.kind = 3;
                // Object records are split on ";" rather than passed to Fields. The object name in
                // field 0 extends the path and, together with the device key, forms the instance
                // request.
                so.object = Split(o, ";");
                so.path += "/" + so.object[0];
                out.push_back(so);
                for (auto& i : c.CallRecords("ists2_1 " + sd.device[0] + " " + so.object[0])) {
                    keep(i);
                    Served si = so;
                    si.kind = 4;
                    si.instance = Fields(i);
                    // Instance paths take field 2 of the instance record, not field 1 as groups
                    // and devices do.
                    si.path += "/" + si.instance[2];
                    out.push_back(si);
                }
            }
        }
    }
    return out;
}

// Plain case-sensitive substring test; an empty part always matches, since find of an empty string
// returns 0.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Record fields the rules read.
enum : std::size_t {
    // Each index applies only to its own level's record, so equal numbers at different levels are
    // expected; for example, kGroupName and kDeviceName are both 1.
    kGroupName = 1,
    kGroupType = 8,
    kDeviceName = 1,
    kRights = 5,
    kDeviceLevel = 7,
    kDeviceOutOfService = 8,
    kApplications = 11,
    kDeviceType = 13,
    kCanAck = 15,
    kCanEditEvent = 16,
    kCanEditThreshold = 17,
    kCanDisableMetric = 18,
    kObjectName = 0,
    kDataType = 4,
    kDynamic = 6,
    kLevel = 11,
    kOutOfService = 12,
    kCommandsEnabled = 14,
    kNodeClass = 16,
};

// rule is the label printed on failure, and kind is the level a node must have before reaches is
// tried. demoPath is the full served path of the expected demo node.
struct Rule {
    const char* rule;
    int kind;
    std::function<bool(const Served&)> reaches;
    const char* demoPath;  // the first demo node that reaches it, in served order
};

const std::vector<Rule>& Rules() {
    // dev builds a predicate comparing one device field with a literal; v is copied as a pointer
    // into the closure, so it must outlive Rules, as string literals do.
    auto dev = [](std::size_t f, const char* v) {
        return [=](const Served& n) { return n.device[f] == v; };
    };
    // Instances with nodeClass 3999 get the shipment tag menu and dynamic ones get the full menu,
    // so the short-menu rules require neither.
    auto shortInstance = [](const Served& n) {
        return n.instance[kNodeClass] != "3999" && n.instance[kDynamic] == "0";
    };
    // Built once, on the first call, as a function-local static; dev and shortInstance are
    // captured by copy, so no closure refers to Rules' locals after it returns.
    static const std::vector<Rule> rules = {
        // Permissions: each right off in turn, the rights value both ways.
        {"Ack Alarms greyed: in alarm without canAck", 2,
         [](const Served& n) { return n.device[kDeviceLevel] != "0" && n.device[kCanAck] == "0"; },
         "Southgate Market/Store 102 Refrigeration"},
        {"Ack Alarms greyed: canAck but no alarm", 2,
         [](const Served& n) {
             // Requiring the device to be in service means the entry is greyed only because the
             // level is 0, not because the device is out of service.
             return n.device[kDeviceLevel] == "0" && n.device[kDeviceOutOfService] == "0" &&
                    n.device[kCanAck] == "1";
         },
         "Distribution Center East/Trailer 4471"},
        {"Ack Alarms enabled: in alarm with canAck", 2,
         [](const Served& n) { return n.device[kDeviceLevel] != "0" && n.device[kCanAck] == "1"; },
         "Northside Market/Store 101 Refrigeration"},
        {"Enable/Disable greyed: no canDisableMetric", 2, dev(kCanDisableMetric, "0"),
         "Southgate Market/Store 102 Walk-ins"},
        {"Thresholds greyed: no canEditThreshold", 4,
         [](const Served& n) { return n.device[kCanEditThreshold] == "0"; },
         "Southgate Market/Store 102 Case Lighting/Sales Floor/Light Level"},
        {"Edit Last Event greyed: no canEditEvent", 4,
         [](const Served& n) { return n.device[kCanEditEvent] == "0"; },
         "Southgate Market/Store 102 Energy Meter/Main Incomer/Demand kVA"},
        {"rights test fails: rt 0", 2, dev(kRights, "0"), "Northside Market/Store 101 HVAC"},
        {"rights test passes: rt 1", 2, dev(kRights, "1"),
         "Southgate Market/Store 102 Refrigeration"},
        {"Send Command kept: commandsEnabled, rt not 0", 4,
         [](const Served& n) {
             // Rights come from the device record, so every instance under an rt 0 device falls
             // into the removed case below instead.
             return n.instance[kCommandsEnabled] == "1" && n.device[kRights] != "0";
         },
         "Northside Market/Store 101 Refrigeration/Walk-in Cooler/Evaporator Fan"},
        {"Send Command removed: commandsEnabled, rt 0", 4,
         [](const Served& n) {
             return n.instance[kCommandsEnabled] == "1" && n.device[kRights] == "0";
         },
         "Southgate Market/Store 102 Walk-ins/Walk-in Freezer/Freezer Evaporator Fan"},
        {"Enable Metric: out of service on its own", 4,
         [](const Served& n) {
             // "On its own" means the instance is out of service while its device is not.
             // canDisableMetric must be 1, which keeps this apart from the greyed case that
             // follows.
             return n.instance[kOutOfService] == "1" && n.device[kDeviceOutOfService] == "0" &&
                    n.device[kCanDisableMetric] == "1";
         },
         "Southgate Market/Store 102 Facility Monitor/Restrooms/Exhaust Fan"},
        {"Enable Metric greyed: out of service, no canDisableMetric", 4,
         [](const Served& n) {
             return n.instance[kOutOfService] == "1" && n.device[kCanDisableMetric] == "0";
         },
         "Southgate Market/Store 102 Walk-ins/Walk-in Freezer/Floor Probe"},
        {"one-step delete: unavailable metric, rt not 0", 4,
         [](const Served& n) {
             // Level 10 marks the metric unavailable. Status metrics are excluded here and covered
             // by the short-menu delete rule instead.
             return n.instance[kLevel] == "10" && n.instance[kDataType] != "status" &&
                    n.device[kRights] != "0";
         },
         "Southgate Market/Store 102 Facility Monitor/Restrooms/Hand Dryer Power"},
        {"three-step delete: active metric", 4,
         [](const Served& n) { return n.instance[kLevel] != "10"; },
         "Northside Market/Store 101 Refrigeration/Dairy Case/Case Temperature"},
        // Which menu an instance gets.
        {"shipment tag menu: nodeClass 3999", 4,
         [](const Served& n) { return n.instance[kNodeClass] == "3999"; },
         "Inbound Shipments/DC 4 Receiving Readers/Receiving Tags/Tag: PO# 56101 Produce"},
        {"full menu: dynamic metric", 4,
         [](const Served& n) { return n.instance[kDynamic] == "1"; },
         "Southgate Market/Store 102 Refrigeration/Meat Case/Probe 4 Temperature"},
        {"short menu: status metric", 4,
         [=](const Served& n) { return shortInstance(n) && n.instance[kDataType] == "status"; },
         "Northside Market/Store 101 Refrigeration/Walk-in Cooler/Door Status"},
        {"short menu: event metric", 4,
         [=](const Served& n) { return shortInstance(n) && n.instance[kDataType] == "event"; },
         "Northside Market/Store 101 Refrigeration/Walk-in Cooler/Door Alarm"},
        {"short menu delete: unavailable status metric, rt not 0", 4,
         [=](const Served& n) {
             // Same level and rights test as the one-step delete, limited to short-menu status
             // instances.
             return shortInstance(n) && n.instance[kDataType] == "status" &&
                    n.instance[kLevel] == "10" && n.device[kRights] != "0";
         },
         "Southgate Market/Store 102 Facility Monitor/Restrooms/Leak Detector"},
        {"CTM Input and CTM Reports: object ctm_input", 4,
         [=](const Served& n) {
             // The object name is only searched for ctm_input, so the demo object
             // "ctm_input_routes" matches.
             return shortInstance(n) && Has(n.object[kObjectName], "ctm_input");
         },
         "Cold Chain DC 4/DC 4 Cold Chain Monitor/ctm_input_routes/Route Exceptions"},
        {"Track My Order: group poms, device orders", 4,
         [=](const Served& n) {
             // Both tests are substring matches on inherited records: group "poms Parts Ordering"
             // and device "Service parts orders" satisfy them.
             return shortInstance(n) && Has(n.group[kGroupName], "poms") &&
                    Has(n.device[kDeviceName], "orders");
         },
         "poms Parts Ordering/Service parts orders/Open Orders/Orders Pending"},
        // The provider's group additions.
        {"Show All Railcars: RAILCAR", 1,
         [](const Served& n) {
             // Both spellings are accepted, but the match is case-sensitive, so a name containing
             // only "Railcar" would not reach this rule.
             return Has(n.group[kGroupName], "RAILCAR") || Has(n.group[kGroupName], "RAIL CAR");
         },
         "RAILCAR Yard Milltown"},
        {"Show Fleet: TRAILER or TRUCK", 1,
         [](const Served& n) {
             // Either word anywhere in the name is enough; "TRUCK and TRAILER Fleet" contains
             // both.
             return Has(n.group[kGroupName], "TRAILER") || Has(n.group[kGroupName], "TRUCK");
         },
         "TRUCK and TRAILER Fleet"},
        {"Shipment Not Listed: SU-IN", 1,
         [](const Served& n) { return n.group[kGroupType] == "SU-IN"; }, "Inbound Shipments"},
        {"Browse Shipments: SU-OUT", 1,
         [](const Served& n) { return n.group[kGroupType] == "SU-OUT"; }, "Outbound Shipments"},
        {"Show Shipments only: SU-INQSR", 1,
         [](const Served& n) { return n.group[kGroupType] == "SU-INQSR"; },
         "QSR Inbound Shipments"},
        {"CTM Dashboard: OUTBOUND", 1,
         [](const Served& n) { return Has(n.group[kGroupType], "OUTBOUND"); },
         "Outbound Scorecards"},
        {"CTM Reports: CTM:DC", 1, [](const Served& n) { return n.group[kGroupType] == "CTM:DC"; },
         "Cold Chain DC 4"},
        // The provider's device additions and page addresses.
        {"Delivery Editor: routes", 2,
         [](const Served& n) { return Has(n.device[kApplications], "routes"); },
         "TRUCK and TRAILER Fleet/Route 12 Truck"},
        {"Delivery Editor: trailers", 2,
         [](const Served& n) { return Has(n.device[kApplications], "trailers"); },
         "TRUCK and TRAILER Fleet/Trailer 5120"},
        {"Browse Shipments: SupplierDelivery", 2,
         [](const Served& n) { return Has(n.device[kApplications], "SupplierDelivery"); },
         "Inbound Shipments/DC 4 Receiving Readers"},
        {"Pending Shipments: DCPending", 2,
         [](const Served& n) { return Has(n.device[kApplications], "DCPending"); },
         "Outbound Shipments/DC 4 Shipping Readers"},
        {"scorecard report: outbound scorecard", 2, dev(kDeviceType, "outbound scorecard"),
         "Outbound Scorecards/DC 4 Outbound Scorecard"},
        {"event viewer page: facility_v2", 4,
         [](const Served& n) { return Has(n.device[kDeviceType], "facility_v2"); },
         "Southgate Market/Store 102 Facility Monitor/Restrooms/Room Temperature"},
        {"encoded object name: & and /", 3,
         [](const Served& n) {
             // Both characters must appear in the same name. In the demo path, the last two
             // segments are the single object name "Shelf & Bin/1", because ReadTree joins names
             // with "/" without escaping them.
             return Has(n.object[kObjectName], "&") && Has(n.object[kObjectName], "/");
         },
         "Southgate Market/Store 102 Refrigeration/Shelf & Bin/1"},
        {"encoded object name: # and +", 3,
         [](const Served& n) {
             // Both characters must appear in one name, as in "Deli #2 + Cheese".
             return Has(n.object[kObjectName], "#") && Has(n.object[kObjectName], "+");
         },
         "Southgate Market/Store 102 Refrigeration/Deli #2 + Cheese"},
    };
    return rules;
}

// The kind check runs before the predicate, so a predicate that indexes device or instance fields
// never runs on a higher-level node whose vectors for those levels are empty. The first match in
// served order wins.
const Served* FirstReaching(const std::vector<Served>& nodes, const Rule& rule) {
    for (const Served& n : nodes)
        if (n.kind == rule.kind && rule.reaches(n)) return &n;
    // nullptr means no node of the rule's kind satisfied its predicate.
    return nullptr;
}

TEST(DemoRulesTest, EachMenuRuleIsReachedByTheNodeTheDocsName) {
    SimServer sim(Demo());
    Client c(sim.Port());
    // ASSERT stops the test here, because a failed login would leave nothing meaningful to read.
    ASSERT_EQ(c.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    const std::vector<Served> nodes = ReadTree(c);
    for (const Rule& rule : Rules()) {
        const Served* n = FirstReaching(nodes, rule);
        // ASSERT rather than EXPECT, because n is dereferenced on the next line.
        ASSERT_NE(n, nullptr) << rule.rule;
        EXPECT_EQ(n->path, rule.demoPath) << rule.rule;
    }
}

TEST(DemoRulesTest, TheStaffUserReachesTheProvidersSpidsAndOthersAreStillRefused) {
    SimServer sim(Demo());
    // Each spid gets new connections for both accounts, and both accounts must log in on every
    // spid listed.
    for (const char* spid : {"demo", "halvane", "nositemap", "ackevent", "storedelivery"}) {
        Client staff(sim.Port());
        EXPECT_EQ(staff.Login("ops@halvane.example", "ops-Pass1", spid), "+OK Logged in\r\n")
            << spid;
        Client user(sim.Port());
        EXPECT_EQ(user.Login("demo@example.com", "demo", spid), "+OK Logged in\r\n") << spid;
    }
    // "acme" is not in the list above, and the reply must match this exact error text.
    Client other(sim.Port());
    EXPECT_EQ(other.Login("demo@example.com", "demo", "acme"),
              "-ERR Unknown service provider id\r\n");
}

TEST(DemoRulesTest, OtherSpidsMustBeTexts) {
    // Covers an empty string entry, a number entry, and a bare string where an array is expected;
    // each must make LoadInstallationJson throw ConfigError.
    for (const char* bad :
         {R"({"otherSpids": [""]})", R"({"otherSpids": [7]})", R"({"otherSpids": "halvane"})"}) {
        EXPECT_THROW(LoadInstallationJson(bad, kStart), ConfigError) << bad;
    }
}

// ---- the generator ----

std::uint64_t Fnv1a(const std::string& text) {
    // These are the 64-bit FNV-1a offset basis and prime. Each byte is XORed in and then
    // multiplied, wrapping modulo 2^64 as unsigned arithmetic does.
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char ch : text) h = (h ^ ch) * 1099511628211ULL;
    return h;
}

std::string ServedText(Installation ins) {
    // The installation is taken by value and moved into the server. The text is every tree record
    // line, followed by the gaoe2 records, each ending in a newline.
    SimServer sim(std::move(ins));
    Client c(sim.Port());
    // EXPECT rather than ASSERT, since gtest's fatal assertions need a void function; a failed
    // login still lets the function return whatever text was read.
    EXPECT_EQ(c.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    std::string lines;
    ReadTree(c, &lines);
    for (auto& e : c.CallRecords("gaoe2")) lines += e + "\n";
    return lines;
}

TEST(GeneratedVarietyTest, TheDefaultStaysAsTheBenchmarksKnowIt) {
    // The benchmarks compare digests of the loaded tree across builds: without the variety
    // option the generated installation must not change by a byte. (The digest last changed
    // when every node came to be sent in the ordinary state 0 instead of 1.)
    const std::string served =
        ServedText(GenerateInstallation("groups=3,devices=4,objects=5,instances=20", 11, kStart));
    // Seed 11 and these counts fix the text, so any change to the default generator output moves
    // this digest; the length is printed to help locate a change.
    EXPECT_EQ(Fnv1a(served), 0x7f5ffbff2bace332ULL) << served.size();
    // variety=0 must produce exactly the same bytes as leaving the option out.
    EXPECT_EQ(served, ServedText(GenerateInstallation(
                          "groups=3,devices=4,objects=5,instances=20,variety=0", 11, kStart)));
}

TEST(GeneratedVarietyTest, VarietyReachesEveryRuleAndIsTheSameForTheSameSeed) {
    const char* items = "groups=9,devices=10,objects=5,instances=10,variety=1";
    Installation ins = GenerateInstallation(items, 3, kStart);
    {
        SimServer sim(ins);
        Client c(sim.Port());
        // Logs in as the staff user on the halvane spid, unlike ServedText, which logs in as the
        // demo user without a spid.
        ASSERT_EQ(c.Login("ops@halvane.example", "ops-Pass1", "halvane"), "+OK Logged in\r\n");
        const std::vector<Served> nodes = ReadTree(c);
        // EXPECT reports every unreached rule rather than stopping at the first. Paths are not
        // compared, since generated names differ from the demo's.
        for (const Rule& rule : Rules())
            EXPECT_NE(FirstReaching(nodes, rule), nullptr) << rule.rule;
    }
    // The same items and seed must serve identical text, while changing the seed to 4 or dropping
    // variety must change it.
    const std::string a = ServedText(GenerateInstallation(items, 3, kStart));
    EXPECT_EQ(a, ServedText(GenerateInstallation(items, 3, kStart)));
    EXPECT_NE(a, ServedText(GenerateInstallation(items, 4, kStart)));
    EXPECT_NE(a, ServedText(GenerateInstallation("groups=9,devices=10,objects=5,instances=10", 3,
                                                 kStart)));
    // A variety value of 2 is rejected with ConfigError.
    EXPECT_THROW(GenerateInstallation("groups=1,variety=2", 1, kStart), ConfigError);
}

}  // namespace
}  // namespace torvin::sim::testing
