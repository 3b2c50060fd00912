// The node menus, their items' actions and confirmations, and the provider's page addresses:
// what every front end builds its context menus and pages from.
#include <gtest/gtest.h>

#include <map>

#include "app/settings_table.h"
#include "common/credential_cipher.h"
#include "connection/commands/node_commands.h"
#include "connection/commands/provider_pages.h"
#include "connection/login.h"

namespace torvin {
namespace {

using Id = NodeCommandId;
using C = ConnectionCommand;

// The page tests compare addresses built from the URL-encoded forms of these brace-wrapped ids
// and, for some reports, from the text between the braces.
constexpr const char* kGroupId = "{11111111-2222-3333-4444-000000000001}";
constexpr const char* kDeviceId = "{11111111-2222-3333-4444-000000000002}";
constexpr const char* kInstanceId = "{11111111-2222-3333-4444-000000000004}";

// Fills only kind, id and name; every other field keeps the value a default-constructed
// TreeItemDetails has.
TreeItemDetails Details(NodeKind kind, std::string id, std::string name) {
    TreeItemDetails d;
    d.kind = kind;
    d.id = std::move(id);
    d.name = std::move(name);
    return d;
}

// A device with every right, in alarm.
TreeItemDetails FullDevice() {
    // Alarm level 5 gives the ack items an alarm to act on, and rt 1 is a nonzero rights value, so
    // menus built from this device show the right-gated items enabled.
    TreeItemDetails d = Details(NodeKind::Device, kDeviceId, "Store 1");
    d.alarmLevel = 5;
    d.rt = 1;
    d.canAck = d.canEditEvent = d.canEditThreshold = d.canDisableMetric = true;
    return d;
}

// A group chain puts the group in node and leaves group and device empty, with a path of just the
// group's name; type fills groupType, which the provider additions below are chosen by.
NodeChain GroupChain(std::string name = "North", std::string type = {}) {
    NodeChain c;
    c.node = Details(NodeKind::Group, kGroupId, name);
    c.node.groupType = std::move(type);
    c.path = {name};
    return c;
}

// For a device chain the device itself is node and the group sits in group; device stays empty,
// and Device() then points at node.
NodeChain DeviceChain(TreeItemDetails device = FullDevice()) {
    NodeChain c;
    c.group = Details(NodeKind::Group, kGroupId, "North");
    c.node = std::move(device);
    c.path = {"North", c.node.name};
    return c;
}

// An object carries its device in device and has an empty id of its own, so its page addresses are
// built from the device id and the object's name.
NodeChain ObjectChain(TreeItemDetails device = FullDevice(), std::string object = "Case 4") {
    NodeChain c;
    c.group = Details(NodeKind::Group, kGroupId, "North");
    c.device = std::move(device);
    c.node = Details(NodeKind::Object, "", object);
    c.node.alarmLevel = 5;
    c.path = {"North", c.device->name, object};
    return c;
}

// The object moves from node into object and the metric becomes node, so texts built from the
// chain can show device, object and the description "Temperature" rather than the name "temp".
NodeChain InstanceChain(TreeItemDetails device = FullDevice(), std::string object = "Case 4") {
    NodeChain c = ObjectChain(std::move(device), object);
    c.object = c.node;
    c.node = Details(NodeKind::Instance, kInstanceId, "temp");
    c.node.description = "Temperature";
    c.node.alarmLevel = 5;
    c.node.dataType = MetricDataType::Numeric;
    c.node.commandsEnabled = true;
    c.path.push_back("Temperature");
    return c;
}

// The default context is an outside login with internalInstall false, so items meant for the
// maker's staff are removed rather than greyed.
MenuContext Context(std::string login = "ops@example.com", std::string spid = "acme",
                    bool internal = false) {
    MenuContext m;
    m.login = std::move(login);
    m.spid = std::move(spid);
    m.internalInstall = internal;
    return m;
}

// Staff needs both this login and internalInstall: the delete-inactive cases show either one alone
// removes the item, each with its own reason.
MenuContext Staff() {
    return Context("someone@halvane.com", "acme", true);
}

// "on", "grey" or "gone", for the tables.
std::string StateOf(const NodeMenuItem& i) {
    // removed is tested first, so a removed item reads "gone" whatever its enabled flag says.
    return i.removed ? "gone" : i.enabled ? "on" : "grey";
}

// Returns the first item with that id, or null when the menu lacks it, which several tests use to
// check that an item is absent.
const NodeMenuItem* Item(const std::vector<NodeMenuItem>& m, Id id) {
    for (const NodeMenuItem& i : m)
        if (i.id == id) return &i;
    return nullptr;
}

// The texts of the items a window shows, in order ("-" before a greyed one).
std::vector<std::string> Shown(const std::vector<NodeMenuItem>& m) {
    // Removed items are left out while greyed ones stay with a "-" in front, so Shown tells the
    // two apart.
    std::vector<std::string> out;
    for (const NodeMenuItem& i : m)
        if (!i.removed) out.push_back((i.enabled ? "" : "-") + i.text);
    return out;
}

// --- Menus -----------------------------------------------------------------------------------

TEST(NodeMenu, TemplatesInOrderWithEveryRight) {
    // Built for Staff(), since the delete-inactive item needs it; with Context() that item would
    // be missing from this list.
    EXPECT_EQ(Shown(BuildNodeMenu(DeviceChain(), Staff())),
              (std::vector<std::string>{"&View Sitemap", "Show Location", "View Report",
                                        "&Ack Alarms", "Delete &Inactive Metrics", "Enable Device",
                                        "Disable Device", "View Sticky Notes", "Create Sticky Note",
                                        "&Send Commands", "Cop&y Path"}));
    // Texts differ by kind: the object menu says "Show &Location" and "&Send Command" where the
    // device menu says "Show Location" and "&Send Commands".
    EXPECT_EQ(Shown(BuildNodeMenu(ObjectChain(), Staff())),
              (std::vector<std::string>{"&View Sitemap", "Show &Location", "View Report",
                                        "&Ack Alarms", "Delete &Inactive Metrics", "Enable Object",
                                        "Disable Object", "View Sticky Notes", "Create Sticky Note",
                                        "&Send Command", "Cop&y Path"}));
    // A metric's menu starts with the six chart spans and adds metric-only items such as the
    // last-event editor and thresholds, but no location or report item.
    EXPECT_EQ(Shown(BuildNodeMenu(InstanceChain(), Staff())),
              (std::vector<std::string>{
                  "T&oday", "&3 Days", "&7 Days", "3&0 Days", "365 Days", "Date Range",
                  "&View Sitemap", "&Ack Alarm", "&Delete Inactive Metric", "Disable Metric",
                  "View Sticky Notes", "&Create Sticky Note", "&Edit Last Event", "&Send Command",
                  "&Thresholds", "Cop&y Path"}));
    // A plain group gets the site map at the top (it answers that a group has no device).
    EXPECT_EQ(Shown(BuildNodeMenu(GroupChain(), Context())),
              (std::vector<std::string>{"&View Sitemap", "Cop&y Path"}));
    // A placeholder gets only "Cop&y Path".
    NodeChain none;
    // A default chain with only a path stands for a row that is no real node; nothing but the
    // copy-path item is shown.
    none.path = {"North", "No Device"};
    EXPECT_EQ(Shown(BuildNodeMenu(none, Context())), std::vector<std::string>{"Cop&y Path"});
}

TEST(NodeMenu, RightsGreyRemoveAndRename) {
    // Copies FullDevice and applies one change, so each case differs from full rights in a single
    // field.
    auto device = [](auto&& change) {
        TreeItemDetails d = FullDevice();
        change(d);
        return d;
    };
    struct Case {
        const char* name;
        NodeChain chain;
        MenuContext context;
        Id id;
        // One of "on", "grey" or "gone", compared with what StateOf gives.
        const char* state;
        const char* text;    // null: not checked
        const char* reason;  // a part of the reason; null: not checked
    } cases[] = {
        {"device in alarm with canAck", DeviceChain(), Context(), Id::AckDeviceAlarms, "on",
         "&Ack Alarms", nullptr},
        {"device without canAck, in alarm", DeviceChain(device([](auto& d) { d.canAck = false; })),
         Context(), Id::AckDeviceAlarms, "grey", nullptr, "(canAck)"},
        {"device with canAck but no alarm", DeviceChain(device([](auto& d) { d.alarmLevel = 0; })),
         Context(), Id::AckDeviceAlarms, "grey", nullptr, "no alarm"},
        {"object takes its device's canAck", ObjectChain(device([](auto& d) { d.canAck = false; })),
         Context(), Id::AckObjectAlarms, "grey", nullptr, "(canAck)"},
        {"instance without alarm",
         [] {
             // Alarm level 0 means no alarm, so the ack item is greyed with a reason rather than
             // removed.
             NodeChain c = InstanceChain();
             c.node.alarmLevel = 0;
             return c;
         }(),
         Context(), Id::AckInstanceAlarm, "grey", nullptr, "no alarm"},
        {"device service without canDisableMetric",
         DeviceChain(device([](auto& d) { d.canDisableMetric = false; })), Context(),
         Id::DisableDevice, "grey", nullptr, "(canDisableMetric)"},
        {"object service without canDisableMetric",
         ObjectChain(device([](auto& d) { d.canDisableMetric = false; })), Context(),
         Id::EnableObject, "grey", nullptr, "(canDisableMetric)"},
        {"delete inactive, not staff", DeviceChain(), Context("ops@example.com", "acme", true),
         Id::DeleteDeviceInactive, "gone", nullptr, "staff"},
        {"delete inactive, staff outside", DeviceChain(),
         Context("someone@halvane.com", "acme", false), Id::DeleteDeviceInactive, "gone", nullptr,
         "InternalInstall"},
        {"delete inactive, staff, no rights", DeviceChain(device([](auto& d) { d.rt = 0; })),
         Staff(), Id::DeleteDeviceInactive, "grey", nullptr, "(its rights value rt is 0)"},
        {"delete inactive, the maker's SPID passes without rights",
         ObjectChain(device([](auto& d) { d.rt = 0; })),
         Context("someone@halvane.com", "HALVANE", true), Id::DeleteObjectInactive, "on", nullptr,
         nullptr},
        {"device commands without rights", DeviceChain(device([](auto& d) { d.rt = 0; })),
         Context(), Id::SendCommands, "gone", nullptr, "rt"},
        {"device commands with rights", DeviceChain(), Context(), Id::SendCommands, "on",
         "&Send Commands", nullptr},
        {"metric without commandsEnabled",
         [] {
             // Without commandsEnabled the command item is removed from a metric, not greyed.
             NodeChain c = InstanceChain();
             c.node.commandsEnabled = false;
             return c;
         }(),
         Context(), Id::SendCommands, "gone", nullptr, "(commandsEnabled)"},
        {"metric with commands, device without rights",
         InstanceChain(device([](auto& d) { d.rt = 0; })), Context(), Id::SendCommands, "gone",
         nullptr, "administrative rights"},
        {"edit last event gone from a device", DeviceChain(), Context(), Id::EditLastEvent, "gone",
         nullptr, "metric"},
        {"edit last event gone from an object", ObjectChain(), Context(), Id::EditLastEvent, "gone",
         nullptr, "metric"},
        {"edit last event without canEditEvent",
         InstanceChain(device([](auto& d) { d.canEditEvent = false; })), Context(),
         Id::EditLastEvent, "grey", "&Edit Last Event", "(canEditEvent)"},
        {"acknowledge event for its provider", InstanceChain(), Context("a@b", "ackevent-east"),
         Id::EditLastEvent, "on", "Acknowledge Event", nullptr},
        {"thresholds without canEditThreshold",
         InstanceChain(device([](auto& d) { d.canEditThreshold = false; })), Context(),
         Id::Thresholds, "grey", nullptr, "(canEditThreshold)"},
        {"out-of-service metric",
         [] {
             // An out-of-service metric turns the single service item into "Enable Metric";
             // InstanceService serves both directions.
             NodeChain c = InstanceChain();
             c.node.outOfService = true;
             return c;
         }(),
         Context(), Id::InstanceService, "on", "Enable Metric", nullptr},
        {"metric service without canDisableMetric",
         InstanceChain(device([](auto& d) { d.canDisableMetric = false; })), Context(),
         Id::InstanceService, "grey", "Disable Metric", "(canDisableMetric)"},
        {"no site maps for the provider", DeviceChain(), Context("a@b", "nositemap"),
         Id::ViewSitemap, "gone", nullptr, "(SPID)"},
        {"no site maps on a group either", GroupChain(), Context("a@b", "nositemap"),
         Id::ViewSitemap, "gone", nullptr, "(SPID)"},
        {"pending shipments only at a distribution centre", DeviceChain(), Context(),
         Id::ViewPendingShipments, "gone", nullptr, "distribution-centre"},
        {"pending shipments at a distribution centre",
         DeviceChain(device([](auto& d) { d.applications = "DCPending,Reports"; })), Context(),
         Id::ViewPendingShipments, "on", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole menu is rebuilt for each case so that the copy-path check below runs against
        // every chain and context.
        const std::vector<NodeMenuItem> menu = BuildNodeMenu(c.chain, c.context);
        const NodeMenuItem* i = Item(menu, c.id);
        // Every case expects its item to be present, even "gone" ones, since a removed item is
        // still listed with its removed flag.
        ASSERT_TRUE(i);
        EXPECT_EQ(StateOf(*i), c.state);
        if (c.text) {
            EXPECT_EQ(i->text, c.text);
        }
        if (c.reason) {
            EXPECT_NE(i->reason.find(c.reason), std::string::npos) << i->reason;
        }
        // An enabled item must carry no reason; greyed and removed items carry one naming what is
        // missing.
        if (std::string(c.state) == "on") {
            EXPECT_TRUE(i->reason.empty()) << i->reason;
        }
        // Copy path stays the last item of every menu, whatever was greyed or removed before it.
        EXPECT_EQ(menu.back().id, Id::CopyPath);
    }
}

TEST(NodeMenu, ShortMenusOfSpecialInstances) {
    // Pairs each id with its state, so removed items show up here too, unlike in Shown.
    auto ids = [](const std::vector<NodeMenuItem>& m) {
        std::vector<std::pair<Id, std::string>> out;
        for (const NodeMenuItem& i : m) out.emplace_back(i.id, StateOf(i));
        return out;
    };
    using V = std::vector<std::pair<Id, std::string>>;

    NodeChain tag = InstanceChain();
    // A metric with nodeClass 3999 gets this short menu in place of the chart items.
    tag.node.nodeClass = 3999;
    EXPECT_EQ(ids(BuildNodeMenu(tag, Context())), (V{{Id::ViewSitemap, "on"},
                                                     {Id::NoTagFound, "gone"},
                                                     {Id::ViewShipmentReport, "on"},
                                                     {Id::CopyPath, "on"}}));
    // Adding "DCDelivery" to the device's applications turns the no-tag item from gone to on.
    tag.device->applications = "DCDelivery";
    EXPECT_EQ(StateOf(*Item(BuildNodeMenu(tag, Context()), Id::NoTagFound)), "on");

    NodeChain status = InstanceChain();
    status.node.dataType = MetricDataType::Status;
    // A status metric's short menu keeps site map, ack and copy path; the delete item is removed
    // for an outside login.
    EXPECT_EQ(ids(BuildNodeMenu(status, Context())), (V{{Id::ViewSitemap, "on"},
                                                        {Id::AckInstanceAlarm, "on"},
                                                        {Id::DeleteInstanceInactive, "gone"},
                                                        {Id::CopyPath, "on"}}));
    // For the maker's staff, and only on an unavailable metric with rights.
    EXPECT_EQ(StateOf(*Item(BuildNodeMenu(status, Staff()), Id::DeleteInstanceInactive)), "grey");
    // Raising the level to 10 makes the metric unavailable, which enables the delete item for
    // staff.
    status.node.alarmLevel = 10;
    EXPECT_EQ(StateOf(*Item(BuildNodeMenu(status, Staff()), Id::DeleteInstanceInactive)), "on");
    // With rt 0 the same unavailable metric greys the item again, since rights are still required.
    status.device->rt = 0;
    EXPECT_EQ(StateOf(*Item(BuildNodeMenu(status, Staff()), Id::DeleteInstanceInactive)), "grey");

    NodeChain event = InstanceChain();
    event.node.dataType = MetricDataType::Event;
    // An event metric keeps no delete item, even for staff.
    EXPECT_EQ(ids(BuildNodeMenu(event, Staff())),
              (V{{Id::ViewSitemap, "on"}, {Id::AckInstanceAlarm, "on"}, {Id::CopyPath, "on"}}));
    // A dynamic status metric gets the full menu.
    event.node.isDynamic = true;
    // Only the presence of the thresholds item is checked here, as a sign of the full menu.
    EXPECT_TRUE(Item(BuildNodeMenu(event, Staff()), Id::Thresholds));

    // An object named with "CTM_Input" replaces the chart items with the two CTM items.
    NodeChain ctm = InstanceChain(FullDevice(), "Route CTM_Input 4");
    EXPECT_EQ(
        Shown(BuildNodeMenu(ctm, Context())),
        (std::vector<std::string>{"&View Sitemap", "CTM Input", "CTM Reports", "Cop&y Path"}));

    NodeChain order = InstanceChain();
    // This group and device name together give the order menu; the next lines show the group alone
    // does not.
    order.group->name = "POMS orders";
    order.device->name = "Customer Orders";
    EXPECT_EQ(Shown(BuildNodeMenu(order, Context())),
              (std::vector<std::string>{"&View Sitemap", "Track My Order", "Place New Order",
                                        "View Report", "Cop&y Path"}));
    // The group alone does not make an order metric.
    order.device->name = "Store 1";
    // With the device renamed, the chart items come back.
    EXPECT_TRUE(Item(BuildNodeMenu(order, Context()), Id::ChartToday));
}

// Each case checks the whole visible menu, so an extra or missing addition fails it.
TEST(NodeMenu, ProviderAdditionsForGroupsAndDevices) {
    struct Case {
        const char* name;
        NodeChain chain;
        MenuContext context;
        std::vector<std::string> shown;
    } cases[] = {
        {"rail cars",
         GroupChain("West RAILCARS"),
         Context(),
         {"&View Sitemap", "&Show All Railcars", "Cop&y Path"}},
        {"rail cars written apart, lower case",
         GroupChain("rail car yard"),
         Context(),
         {"&View Sitemap", "&Show All Railcars", "Cop&y Path"}},
        {"trucks",
         GroupChain("Truck pool"),
         Context(),
         {"&View Sitemap", "&Show Fleet", "Cop&y Path"}},
        {"inbound shipments",
         GroupChain("Inbound", "SU-IN"),
         Context(),
         {"&View Sitemap", "S&how Shipments", "Browse Shipments", "New Realtime Shipment",
          "Shipment Not Listed", "Cop&y Path"}},
        {"other shipment type",
         GroupChain("Misc", "SU-OTHER"),
         Context(),
         {"&View Sitemap", "S&how Shipments", "Cop&y Path"}},
        {"SU-INQSR gets none of them",
         GroupChain("QSR", "SU-INQSR"),
         Context(),
         {"&View Sitemap", "Cop&y Path"}},
        {"outbound",
         GroupChain("Out", "OUTBOUND-DC"),
         Context(),
         {"&View Sitemap", "CTM &Dashboard", "Cop&y Path"}},
        {"CTM customer",
         GroupChain("Cust", "CTM:CUSTOMER"),
         Context(),
         {"&View Sitemap", "CTM &Reports", "Cop&y Path"}},
        {"exception editor",
         GroupChain("Routes", "RouteException"),
         Context(),
         {"&View Sitemap", "CTM &Input", "Cop&y Path"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE above tags any failure with the case name.
        EXPECT_EQ(Shown(BuildNodeMenu(c.chain, c.context)), c.shown);
    }

    TreeItemDetails d = FullDevice();
    d.applications = "StoreDelivery,Routes,Trailers,SupplierDelivery";
    // The spid "storedelivery" and these four application areas together bring the store and
    // supplier delivery items.
    std::vector<NodeMenuItem> menu = BuildNodeMenu(DeviceChain(d), Context("a@b", "storedelivery"));
    std::vector<Id> added;
    for (const NodeMenuItem& i : menu)
        if (static_cast<std::int32_t>(i.id) > 33000 && i.id != Id::CopyPath) added.push_back(i.id);
    EXPECT_EQ(added, (std::vector<Id>{Id::RouteDeliveryEditor, Id::TrailerDeliveryEditor,
                                      Id::BrowseShipments, Id::NewRealtimeShipment,
                                      Id::ViewDeliveryLoadMap}));
    // "Supplier" alone is no application area of the list.
    d.applications = "Supplier";
    // "Supplier" does not match "SupplierDelivery", so a list entry is compared whole, not as a
    // prefix.
    EXPECT_FALSE(Item(BuildNodeMenu(DeviceChain(d), Context()), Id::BrowseShipments));
}

// A group has no device: its rights are its own, never those of a device before it.
TEST(NodeMenu, AGroupHasNoDevice) {
    NodeChain g = GroupChain();
    g.device = FullDevice();  // as a careless builder might fill it
    // Device() ignores a filled device field on a group chain and gives null.
    EXPECT_EQ(g.Device(), nullptr);
    // Without a device, rights come from the group node's own rt, which Details leaves at its
    // default; setting it to 3 below grants them.
    EXPECT_FALSE(HasAdministrativeRights(g, Context()));
    g.node.rt = 3;
    EXPECT_TRUE(HasAdministrativeRights(g, Context()));
    NodeChain o = ObjectChain();
    ASSERT_NE(o.Device(), nullptr);
    // For an object, Device() is the device stored in the chain.
    EXPECT_EQ(o.Device()->id, kDeviceId);
    NodeChain d = DeviceChain();
    // For a device chain, Device() is the node itself.
    EXPECT_EQ(d.Device(), &d.node);
    // On a group the site map is a queued VIEW_SITEMAP command with no page address.
    EXPECT_EQ(ActionFor(Id::ViewSitemap, g, Context()).address, "");
    EXPECT_EQ(ActionFor(Id::ViewSitemap, g, Context()).command, C::VIEW_SITEMAP);
}

// --- Actions ---------------------------------------------------------------------------------

TEST(NodeActions, QueuedCommandsAndTheirQuestions) {
    NodeChain inService = InstanceChain();
    NodeChain outOfService = InstanceChain();
    // The out-of-service chain makes InstanceService queue UNSET_INSTANCE_OOS instead of
    // SET_INSTANCE_OOS.
    outOfService.node.outOfService = true;
    struct Case {
        Id id;
        NodeChain chain;
        C command;
        // The number of confirmation questions: one for an ack, three for a delete and none for
        // the rest.
        std::size_t questions;
    } cases[] = {
        {Id::AckDeviceAlarms, DeviceChain(), C::ACKALARMS, 1},
        {Id::AckObjectAlarms, ObjectChain(), C::ACK_OBJECT_ALARMS, 1},
        {Id::AckInstanceAlarm, inService, C::ACK_INSTANCE_ALARMS, 1},
        {Id::DeleteDeviceInactive, DeviceChain(), C::DELETEINACTIVE, 3},
        {Id::DeleteObjectInactive, ObjectChain(), C::DELETE_INACTIVE_OBJECT, 3},
        {Id::DeleteInstanceInactive, inService, C::DELETE_INACTIVE_INSTANCE, 3},
        {Id::DisableDevice, DeviceChain(), C::SET_DEVICE_OOS, 0},
        {Id::EnableDevice, DeviceChain(), C::UNSET_DEVICE_OOS, 0},
        {Id::DisableObject, ObjectChain(), C::SET_OBJECT_OOS, 0},
        {Id::EnableObject, ObjectChain(), C::UNSET_OBJECT_OOS, 0},
        {Id::InstanceService, inService, C::SET_INSTANCE_OOS, 0},
        {Id::InstanceService, outOfService, C::UNSET_INSTANCE_OOS, 0},
        {Id::Thresholds, inService, C::EDITTHRESHOLD, 0},
        {Id::SendCommands, DeviceChain(), C::MAKE_COMMAND_REQUEST, 0},
        {Id::SendCommands, inService, C::MAKE_COMMAND_REQUEST, 0},
        {Id::ViewSitemap, ObjectChain(), C::VIEW_SITEMAP, 0},
        {Id::ViewStickyNotes, DeviceChain(), C::SHOW_STICKYNOTES, 0},
        {Id::EditLastEvent, inService, C::EDIT_LAST_EVENT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.id)) + " " +
                     std::string(ConnectionCommandName(c.command)));
        // ActionFor is called with the outside Context(), and the delete items still queue their
        // commands, so ActionFor does not apply the menu's staff rule.
        NodeAction a = ActionFor(c.id, c.chain, Context());
        EXPECT_EQ(a.type, NodeAction::Type::Queue);
        EXPECT_EQ(a.command, c.command);
        EXPECT_EQ(a.confirmations.size(), c.questions);
    }
    // Items that do not serve the node do nothing.
    EXPECT_EQ(ActionFor(Id::AckDeviceAlarms, ObjectChain(), Context()).type,
              NodeAction::Type::None);
    // Thresholds on a device has no metric to serve, so it does nothing.
    EXPECT_EQ(ActionFor(Id::Thresholds, DeviceChain(), Context()).type, NodeAction::Type::None);
    EXPECT_EQ(ActionFor(Id::ViewStickyNotes, GroupChain(), Context()).type, NodeAction::Type::None);
}

TEST(NodeActions, ConfirmationTextsByStrength) {
    NodeChain metric = InstanceChain();
    // A metric's path in the question runs from device to description, " | " between parts, and
    // leaves the group out.
    EXPECT_EQ(ConfirmationTexts(C::ACK_INSTANCE_ALARMS, metric),
              std::vector<std::string>{"You are about to acknowledge the current alarm for "
                                       "metric:\r\n\r\nStore 1 | Case 4 | Temperature\r\n\r\n Are "
                                       "you sure?"});
    EXPECT_EQ(ConfirmationTexts(C::ACKALARMS, DeviceChain()),
              std::vector<std::string>{"You are about to acknowledge all the alarms for "
                                       "device:\r\n\r\nStore 1\r\n\r\n Are you sure?"});
    EXPECT_EQ(ConfirmationTexts(C::ACK_OBJECT_ALARMS, ObjectChain()),
              std::vector<std::string>{"You are about to acknowledge all the alarms for "
                                       "object:\r\n\r\nStore 1 | Case 4\r\n\r\n Are you sure?"});
    // The three questions grow stronger in turn, and the second and third end with a blank after
    // the question mark.
    EXPECT_EQ(ConfirmationTexts(C::DELETEINACTIVE, DeviceChain()),
              (std::vector<std::string>{
                  "You are about to delete all inactive instances for device:\r\n\r\nStore "
                  "1\r\n\r\n Are you sure?",
                  "!!CAUTION!! : You are about to delete all inactive instances for "
                  "device:\r\n\r\nStore 1\r\n\r\n This might result in catastrophic "
                  "consequences. Are you sure? ",
                  "!!POTENTIAL DANGER!! : You are about to delete all inactive instances for "
                  "device:\r\n\r\nStore 1\r\n\r\n This might result in catastrophic "
                  "consequences which might cause some unrepairable damages. Are you sure you "
                  "want to continue? "}));
    // An unavailable node (alarm level 10) needs one answer; 9 and 11 three.
    for (AlarmLevel level : {9, 10, 11}) {
        SCOPED_TRACE(level);
        NodeChain o = ObjectChain();
        o.node.alarmLevel = level;
        const std::vector<std::string> t = ConfirmationTexts(C::DELETE_INACTIVE_OBJECT, o);
        // Worked levels: 10 gives one question; 9 and 11 give three each.
        ASSERT_EQ(t.size(), level == 10 ? 1u : 3u);
        EXPECT_EQ(t[0],
                  "You are about to delete all inactive instances in object:\r\n\r\nStore 1 | "
                  "Case 4\r\n\r\n Are you sure?");
        metric.node.alarmLevel = level;
        EXPECT_EQ(ConfirmationTexts(C::DELETE_INACTIVE_INSTANCE, metric).size(),
                  level == 10 ? 1u : 3u);
    }
    // A service change asks nothing.
    EXPECT_TRUE(ConfirmationTexts(C::SET_OBJECT_OOS, ObjectChain()).empty());

    // The count of items comes first, then each item's path on its own line, a device alone and a
    // metric with its object and description.
    EXPECT_EQ(MultiAckConfirmationText({DeviceChain(), InstanceChain()}),
              "You are about to acknowledge the alarms of these 2 items:\r\n\r\nStore 1\r\nStore "
              "1 | Case 4 | Temperature\r\n\r\n Are you sure?");
    // An empty selection gives no text rather than a question about zero items.
    EXPECT_EQ(MultiAckConfirmationText({}), "");
}

TEST(NodeActions, ChartsDoubleClickCopyPathAndVerbs) {
    // Each chart item opens a Chart action with this span value.
    const std::pair<Id, std::int32_t> spans[] = {{Id::ChartToday, 0},    {Id::Chart3Days, 10},
                                                 {Id::Chart7Days, 20},   {Id::Chart30Days, 30},
                                                 {Id::Chart365Days, 40}, {Id::ChartDateRange, 50}};
    for (const auto& [id, span] : spans) {
        NodeAction a = ActionFor(id, InstanceChain(), Context());
        EXPECT_EQ(a.type, NodeAction::Type::Chart);
        EXPECT_EQ(a.chartSpan, span);
    }
    // A double click on a metric opens the same span as the Today item.
    EXPECT_EQ(DoubleClickAction(InstanceChain(), Context()).type, NodeAction::Type::Chart);
    EXPECT_EQ(DoubleClickAction(InstanceChain(), Context()).chartSpan, 0);
    NodeChain tag = InstanceChain();
    tag.node.nodeClass = 3999;
    // A metric with nodeClass 3999 opens a page on double click instead of a chart.
    EXPECT_EQ(DoubleClickAction(tag, Context()).type, NodeAction::Type::Page);
    EXPECT_EQ(DoubleClickAction(DeviceChain(), Context()).type, NodeAction::Type::None);
    EXPECT_EQ(DoubleClickAction(GroupChain(), Context()).type, NodeAction::Type::None);

    NodeAction copy = ActionFor(Id::CopyPath, InstanceChain(), Context());
    EXPECT_EQ(copy.type, NodeAction::Type::CopyPath);
    // Copy path joins the whole path with " / ", group included, unlike the confirmation texts.
    EXPECT_EQ(copy.text, "North / Store 1 / Case 4 / Temperature");

    NodeAction order = ActionFor(Id::PlaceNewOrder, InstanceChain(), Context());
    EXPECT_EQ(order.type, NodeAction::Type::ExternalPage);
    // The order shop address comes from the rules in the context, here the defaults of
    // ProviderRules.
    EXPECT_EQ(order.address, ProviderRules{}.orderShopUrl);

    // A verb maps to an item by the node's kind: "ack" on an object is the object ack, and on a
    // group it is none.
    EXPECT_EQ(ItemForVerb("ack", NodeKind::Object), Id::AckObjectAlarms);
    // For a metric "oos" maps to the one service item, which toggles.
    EXPECT_EQ(ItemForVerb("oos", NodeKind::Instance), Id::InstanceService);
    EXPECT_EQ(ItemForVerb("in-service", NodeKind::Device), Id::EnableDevice);
    EXPECT_EQ(ItemForVerb("delete-inactive", NodeKind::Device), Id::DeleteDeviceInactive);
    EXPECT_EQ(ItemForVerb("ack", NodeKind::Group), Id::None);
    EXPECT_EQ(ItemForVerb("frob", NodeKind::Device), Id::None);

    const std::vector<NodeMenuItem> menu = BuildNodeMenu(DeviceChain(), Context());
    // A decimal id given as text finds the item with that id value.
    EXPECT_EQ(FindMenuItem(menu, "32783")->id, Id::AckDeviceAlarms);
    // Text is matched ignoring case and surrounding blanks, against the item text with its access
    // key taken out.
    EXPECT_EQ(FindMenuItem(menu, " ack ALARMS ")->id, Id::AckDeviceAlarms);
    EXPECT_EQ(FindMenuItem(menu, "view sitemap")->id, Id::ViewSitemap);
    // The query itself keeps its "&", so the raw menu text does not match.
    EXPECT_EQ(FindMenuItem(menu, "&Ack Alarms"), nullptr);
    EXPECT_EQ(FindMenuItem(menu, "99999"), nullptr);
    // A single "&" is dropped and "&&" becomes a literal "&".
    EXPECT_EQ(MenuTextWithoutAccessKey("S&how && Tell"), "Show & Tell");
}

// --- Page addresses --------------------------------------------------------------------------

TEST(NodePages, PathsOfEveryItem) {
    const std::string d = UrlEncode(kDeviceId);                       // %7B...%7D
    // Some report addresses carry the id without braces and unencoded.
    const std::string bare = "11111111-2222-3333-4444-000000000002";  // without the braces
    const std::string g = UrlEncode(kGroupId);
    const std::string i = UrlEncode(kInstanceId);
    // With this device type both the device and the object report go to the remote report page
    // with the bare id.
    TreeItemDetails scorecard = FullDevice();
    scorecard.deviceType = "Outbound Scorecard";
    TreeItemDetails facility = FullDevice();
    // This device type makes the last-event item open the facility event page.
    facility.deviceType = "Refrigeration FACILITY_V2";
    TreeItemDetails dc = FullDevice();
    dc.applications = "DCPending";
    TreeItemDetails supplier = FullDevice();
    // A supplier device sends the pending shipments page its id as supplierDeviceID instead of
    // dcDeviceID.
    supplier.applications = "SupplierDelivery";
    NodeChain tag = InstanceChain();
    tag.node.nodeClass = 3999;
    NodeChain order = InstanceChain();
    // Lower-case "poms" and "orders" still give the orders report and order tracking, so these
    // names match without regard to case.
    order.group->name = "poms";
    order.device->name = "orders";
    struct Case {
        const char* name;
        Id id;
        NodeChain chain;
        std::string path;
    } cases[] = {
        {"device report", Id::ViewDeviceReport, DeviceChain(),
         "Apps/Connectors/Legacy/ShowReport.aspx?deviceid=" + bare},
        {"scorecard report", Id::ViewDeviceReport, DeviceChain(scorecard),
         "Reports/ReportRemoteConnect.aspx?folderId=CTM&deviceId=" + bare},
        {"object report", Id::ViewObjectReport, ObjectChain(),
         "/Applications/Generic/Adaptor.aspx?op=ObjectChart&deviceid=" + d +
             "&object=Case%204&span=3"},
        {"object report of a scorecard", Id::ViewObjectReport, ObjectChain(scorecard),
         "Reports/ReportRemoteConnect.aspx?folderId=CTM&deviceId=" + bare},
        {"orders report", Id::ViewDeviceReport, order, "/globaladmin/poms/poms.aspx"},
        {"device location", Id::ShowLocation, DeviceChain(),
         "/WebTorvin5/Apps/Maps/LegacyViewer.aspx?deviceid=" + d},
        {"object location", Id::ShowLocation, ObjectChain(),
         "/WebTorvin5/Apps/Maps/LegacyViewer.aspx?deviceid=" + d + "&object=Case%204"},
        {"rail cars on the map", Id::ShowAllRailcars, GroupChain("RAILCARS"),
         "/WebTorvin5/Apps/Maps/LegacyViewer.aspx?groupid=" + g},
        {"device sticky note", Id::CreateDeviceStickyNote, DeviceChain(),
         "/Applications/Generic/StickyNotes/StickyNotesForm.aspx?deviceId=" + d},
        {"object sticky note", Id::CreateObjectStickyNote, ObjectChain(),
         "/Applications/Generic/StickyNotes/StickyNotesForm.aspx?deviceId=" + d +
             "&&objectname=Case%204"},
        {"metric sticky note", Id::CreateInstanceStickyNote, InstanceChain(),
         "/Applications/Generic/StickyNotes/StickyNotesForm.aspx?deviceid=" + d +
             "&&objectname=Case%204&&instanceid=" + i},
        {"metric's notes (beside the list)", Id::ViewStickyNotes, InstanceChain(),
         "/Applications/Generic/StickyNotes/StickyNotes.aspx?instanceid=" + i},
        {"object's notes", Id::ViewStickyNotes, ObjectChain(),
         "/Applications/Generic/StickyNotes/StickyNotes.aspx?deviceId=" + d +
             "&&objectname=Case%204"},
        {"site map (beside the request)", Id::ViewSitemap, InstanceChain(),
         "/WebTorvin5/Apps/SiteLayouts/SiteLayout.aspx?nodeid=Device:" + d},
        {"facility event", Id::EditLastEvent, InstanceChain(facility),
         "/WebTorvin5/Apps/FacilityMonitoring/EventViewer.aspx?instanceid=" + i},
        {"pending shipments", Id::ViewPendingShipments, DeviceChain(dc),
         "applications/DCDelivery/ShipmentReport.aspx?dcDeviceID=" + d},
        {"pending shipments of a supplier", Id::ViewPendingShipments, DeviceChain(supplier),
         "applications/DCDelivery/ShipmentReport.aspx?supplierDeviceID=" + d},
        {"show shipments", Id::ShowShipments, GroupChain("In", "SU-IN"),
         "test/ShowReport.aspx?groupID=" + g + "&op=rtsu"},
        {"CTM reports of a metric", Id::CtmReports, InstanceChain(),
         "Apps/Connectors/Legacy/ShowReport.aspx?deviceid=" + d + "&object=Case%204"},
        {"CTM reports of a customer group", Id::CtmReports, GroupChain("C", "CTM:CUSTOMER"),
         "Reports/ReportRemoteConnect.aspx?folderId=CTM&perspective=customer"},
        {"CTM reports of a DC group", Id::CtmReports, GroupChain("C", "CTM:DC"),
         "Reports/ReportRemoteConnect.aspx?folderId=CTM&perspective=CTM%3ADC"},
        {"CTM dashboard", Id::CtmDashboard, GroupChain("O", "OUTBOUND"),
         "Reports/ReportRemoteConnect.aspx?perspective=OUTBOUND&fileId=CTMDashboard"},
        {"CTM input", Id::CtmInput, InstanceChain(),
         "Apps/StoreDelivery/Legacy/RouteManagement.aspx?op=RouteException&deviceid=" + d +
             "&instanceid=" + i},
        {"track my order", Id::TrackMyOrder, order,
         "globaladmin/poms/trackmyorder.aspx?op=OrderTracking&deviceid=" + d + "&instanceid=" + i},
        {"browse a group's shipments", Id::BrowseShipments, GroupChain("In", "SU-IN"),
         "/WebTorvin5/SupplierDelivery/Shipments/BrowseForGroup/" + g},
        {"browse a device's shipments", Id::BrowseShipments, DeviceChain(),
         "/WebTorvin5/SupplierDelivery/Shipments/BrowseForDevice/" + d},
        {"new realtime shipment of a group", Id::NewRealtimeShipment, GroupChain("In", "SU-IN"),
         "/WebTorvin5/SupplierDelivery/ShipmentEditor/NewRealtime?groupId=" + g},
        {"new realtime shipment of a device", Id::NewRealtimeShipment, DeviceChain(),
         "/WebTorvin5/SupplierDelivery/ShipmentEditor/NewRealtime?deviceId=" + d},
        {"shipment not listed", Id::NoTagFound, GroupChain("In", "SU-IN"),
         "/Applications/DCDelivery/DistributionCenter.aspx?siteId=" + g +
             "&noshipmentortag=true&serial=0000000000"},
        {"no tag found", Id::NoTagFound, tag,
         "/Applications/DCDelivery/DistributionCenter.aspx?shipmentId=" + i + "&notag=true"},
        {"shipment report", Id::ViewShipmentReport, tag,
         "/WebTorvin5/Apps/SupplierDelivery/ShipmentReport/Report.aspx?shipmentId=" + i +
             "&perspective="},
        {"load map", Id::ViewDeliveryLoadMap, DeviceChain(),
         "/WebTorvin5/StoreDelivery/PalletRegistration/LoadMap?deviceId=" + d},
        {"route delivery editor", Id::RouteDeliveryEditor, DeviceChain(),
         "/WebTorvin5/StoreDelivery/DeliveryEditor/DeliveryEditor?routeDeviceId=" + d},
        {"trailer delivery editor", Id::TrailerDeliveryEditor, DeviceChain(),
         "/WebTorvin5/StoreDelivery/DeliveryEditor/DeliveryEditor?deviceId=" + d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The address must match exactly, encoding included: the object name "Case 4" appears as
        // "Case%204".
        EXPECT_EQ(ActionFor(c.id, c.chain, Context()).address, c.path);
    }
    // An object without a device id opens nothing.
    TreeItemDetails noId = FullDevice();
    // Clearing the device id leaves an object's report, location and note addresses nothing to
    // point at.
    noId.id.clear();
    for (Id id : {Id::ViewObjectReport, Id::ShowLocation, Id::CreateObjectStickyNote})
        EXPECT_EQ(ActionFor(id, ObjectChain(noId), Context()).type, NodeAction::Type::None);
}

// What a page's query holds, decoded as the provider's web server reads it.
std::string UrlDecode(std::string_view s) {
    // Decodes each "%" followed by two hex digits into one byte; "+" is kept as is, and a "%" with
    // fewer than two characters after it is copied unchanged.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            // Worked: "%20" gives 0x20, so "Case%204" decodes to "Case 4".
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::map<std::string, std::string> Query(std::string_view address) {
    std::map<std::string, std::string> q;
    // Without a "?", mark is npos and npos + 1 wraps to 0, so the whole text is read as the query.
    const std::size_t mark = address.find('?');
    std::string_view rest = address.substr(mark + 1);
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        // Empty pairs, as between the two signs of "&&", are skipped.
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            // A later pair with the same name overwrites an earlier one, and a name without "="
            // maps to an empty value.
            q[UrlDecode(pair.substr(0, eq))] =
                eq == std::string_view::npos ? "" : UrlDecode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return q;
}

// A name holding "&", "#", "+" or "=" arrives whole at the provider's page: each value is
// encoded in the path, and the path once more in the sign-in address.
TEST(NodePages, ValuesArriveWholeThroughTheSignIn) {
    // The fields go host, port, spid, login and password, as the byte-for-byte cases show; "=",
    // "+" and "/" test that the login and password are encoded.
    SignInInfo info{"tms.example.com", 5001, "acme", "LOGIN==", "PA+SS/=="};
    // Each name carries a sign that would break the query if it went unencoded, plus one UTF-8
    // name.
    for (const std::string name : {"Shelf & Bin/1", "Bay #2", "A+B", "x=y&z=w", "Ünïcode"}) {
        SCOPED_TRACE(name);
        const std::string path =
            ActionFor(Id::ShowLocation, ObjectChain(FullDevice(), name), Context()).address;
        const std::string address = SignInAddress(SignInForm::Remote, info, path, {});
        // The sign-in page takes "goto" apart from its own query, then opens it.
        const std::map<std::string, std::string> outer = Query(address);
        ASSERT_EQ(outer.count("goto"), 1u) << address;
        // Decoding goto once gives exactly the path, so the path is encoded once more as a whole
        // inside the address.
        EXPECT_EQ(outer.at("goto"), path);
        const std::map<std::string, std::string> inner = Query(outer.at("goto"));
        // Decoding the path's own query gives the name back, so the name was encoded inside the
        // path.
        EXPECT_EQ(inner.at("object"), name);
        EXPECT_EQ(inner.at("deviceid"), kDeviceId);
        // The password and login arrive unchanged, "+" and "/" included, after one decoding.
        EXPECT_EQ(outer.at("pass"), "PA+SS/==");
        EXPECT_EQ(outer.at("email"), "LOGIN==");
    }
}

TEST(NodePages, SignInAddressesByteForByte) {
    const std::string path = "/WebTorvin5/Apps/Maps/LegacyViewer.aspx?deviceid=%7BX%7D";
    // The path encoded once more: "/" becomes %2F, "?" %3F, "=" %3D, and the "%" of %7B becomes
    // %25, giving %257B.
    const std::string go =
        "%2FWebTorvin5%2FApps%2FMaps%2FLegacyViewer.aspx%3Fdeviceid%3D%257BX%257D";
    struct Case {
        const char* name;
        SignInForm form;
        std::string host;
        std::uint16_t port;
        std::string address;
    } cases[] = {
        {"remote, https", SignInForm::Remote, "tms.example.com", 5001,
         "https://tms.example.com/WebTorvin5/SignInRemote.aspx?remote=1&preserve=1&secure=1&spid="
         "ac%20me&email=L%2B1%3D&pass=P%2F2%3D&goto=" +
             go},
        {"remote, port 33100", SignInForm::Remote, "tms.example.com", 33100,
         "http://tms.example.com/WebTorvin5/SignInRemote.aspx?remote=1&preserve=1&secure=1&spid="
         "ac%20me&email=L%2B1%3D&pass=P%2F2%3D&goto=" +
             go},
        {"remote, test host", SignInForm::Remote, "TEST3.example.com", 5001,
         "http://TEST3.example.com/WebTorvin5/SignInRemote.aspx?remote=1&preserve=1&secure=1&"
         "spid=ac%20me&email=L%2B1%3D&pass=P%2F2%3D&goto=" +
             go},
        {"login form, test address", SignInForm::Login, "127.0.0.1", 5001,
         "http://127.0.0.1/login.aspx?spid=ac%20me&email=L%2B1%3D&pass=P%2F2%3D&secure=true&page=" +
             go},
        {"login form, https", SignInForm::Login, "tms.example.com", 5001,
         "https://tms.example.com/login.aspx?spid=ac%20me&email=L%2B1%3D&pass=P%2F2%3D&secure="
         "true&page=" +
             go},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Worked: "ac me" becomes "ac%20me" (a blank as %20, not "+"), "L+1=" becomes "L%2B1%3D"
        // and "P/2=" becomes "P%2F2%3D".
        SignInInfo info{c.host, c.port, "ac me", "L+1=", "P/2="};
        EXPECT_EQ(SignInAddress(c.form, info, path, {}), c.address);
    }
    // Nothing to open without a host or a path, or with a host that would change the address.
    EXPECT_EQ(SignInAddress(SignInForm::Remote, {"", 5001, "a", "l", "p"}, path, {}), "");
    // No path gives no address either.
    EXPECT_EQ(SignInAddress(SignInForm::Remote, {"h", 5001, "a", "l", "p"}, "", {}), "");
    // A host holding "/" or "?" would change where the address leads, so it gives none.
    EXPECT_EQ(SignInAddress(SignInForm::Remote, {"evil.com/x?", 5001, "a", "l", "p"}, path, {}),
              "");
    // The keywords are the provider's: an empty test keyword names no test server.
    ProviderRules rules;
    // With the keyword cleared, no host counts as a test server.
    rules.testServerKeyword.clear();
    EXPECT_EQ(SelectSignInTemplate(true, 5001, "test.example.com", "", rules).rfind("https://", 0),
              0u);
    // This call, with its first argument false and "::1" as the fourth, gives a plain http
    // template.
    EXPECT_EQ(SelectSignInTemplate(false, 5001, "x", "::1", rules).rfind("http://", 0), 0u);
}

TEST(NodePages, TheAddressCarriesTheEncipheredPasswordOnly) {
    const std::string password = "s3cr3t&pw";
    // The credentials are enciphered under the default key before they enter SignInInfo, so only
    // enciphered text can reach the address.
    const EncipheredCredentials e =
        EncipherCredentials("me@example.com", password, kDefaultCredentialKey);
    SignInInfo info{"tms.example.com", 5001, "acme", e.login, e.password};
    // Records each address instead of opening it, and reports success.
    struct Opener : IUrlOpener {
        std::vector<std::string> opened;
        bool OpenUrl(const std::string& a) override {
            opened.push_back(a);
            return true;
        }
    } opener;
    // One call with a path opens exactly one address.
    ASSERT_TRUE(OpenProviderPage("/WebTorvin5/Reports/", info, {}, opener));
    ASSERT_EQ(opener.opened.size(), 1u);
    const std::string& a = opener.opened[0];
    // Neither the clear password nor the clear login appears anywhere in the address.
    EXPECT_EQ(a.find("s3cr3t"), std::string::npos) << a;
    EXPECT_EQ(a.find("me@example.com"), std::string::npos) << a;
    // The pass value decodes to the enciphered password exactly.
    EXPECT_EQ(Query(a).at("pass"), e.password);
    // An empty path opens nothing and returns false; the count below stays at one.
    EXPECT_FALSE(OpenProviderPage("", info, {}, opener));
    EXPECT_EQ(opener.opened.size(), 1u);
    // An empty node id gives no site map path.
    EXPECT_EQ(SiteMapPagePath(""), "");
}

TEST(NodePages, ProviderRulesFromTheSettings) {
    // A settings key over an empty in-memory backend, so every rule read falls back to its
    // default.
    CRegistryKey key(MakeMemorySettingsBackend(), std::string(kSettingsKeyName));
    const ProviderRules defaults;
    const ProviderRules read = ReadProviderRules(key);
    EXPECT_EQ(read.staffLoginKeyword, defaults.staffLoginKeyword);
    EXPECT_EQ(read.adminSpid, defaults.adminSpid);
    EXPECT_EQ(read.noSitemapSpidKeyword, defaults.noSitemapSpidKeyword);
    EXPECT_EQ(read.ackEventSpidKeyword, defaults.ackEventSpidKeyword);
    EXPECT_EQ(read.loadMapSpidKeyword, defaults.loadMapSpidKeyword);
    EXPECT_EQ(read.testServerKeyword, defaults.testServerKeyword);
    EXPECT_EQ(read.testServer1, defaults.testServer1);
    EXPECT_EQ(read.testServer2, defaults.testServer2);
    EXPECT_EQ(read.orderShopUrl, defaults.orderShopUrl);
    EXPECT_EQ(read.ctmInputGroupKeyword, defaults.ctmInputGroupKeyword);
    // An empty keyword and a spid that is then treated as the administrative one.
    ASSERT_TRUE(key.WriteString("NoSitemapSpidKeyword", ""));
    ASSERT_TRUE(key.WriteString("AdminSpid", "acme"));
    MenuContext c = Context("ops@example.com", "nositemap");
    // Rules are read again after the writes, so the context sees the new values.
    c.rules = ReadProviderRules(key);
    // An empty keyword matches nothing: the site map stays.
    EXPECT_EQ(StateOf(*Item(BuildNodeMenu(DeviceChain(), c), Id::ViewSitemap)), "on");
    // "ACME" against the stored "acme": the device below has rt 0, yet rights are granted, so this
    // spid comparison ignores case.
    c.spid = "ACME";
    TreeItemDetails d = FullDevice();
    d.rt = 0;
    EXPECT_TRUE(HasAdministrativeRights(DeviceChain(d), c));
}

}  // namespace
}  // namespace torvin
