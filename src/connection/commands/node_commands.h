// The commands a tree item offers: one table of every item of the nodes' context menus (its
// menu text with the access key, the node kinds it serves, the right that enables it, what it
// does and what it asks first), and the rules that build a node's menu from its kind, its
// device's rights, the user, the SPID and the provider's keywords. The desktop's context menus
// and torvinctl read the same table, so a command's facts are written down once.
//
// Plain values only: any thread may call these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/connection_command.h"
#include "platform/settings_store.h"
#include "tree/tree_view_model.h"

namespace torvin {

// The menu items, by their command identifiers. Items that share an identifier across node
// kinds ("&View Sitemap", "View Sticky Notes", "Edit Last Event", "&Send Command(s)") are
// told apart by the node they act on.
enum class NodeCommandId : std::int32_t {
    None = 0,
    // Device menu
    ViewSitemap = 32815,
    ShowLocation = 32936,
    ViewDeviceReport = 32961,
    AckDeviceAlarms = 32783,
    DeleteDeviceInactive = 32785,
    EnableDevice = 32885,
    DisableDevice = 32883,
    ViewStickyNotes = 32893,
    CreateDeviceStickyNote = 32849,
    EditLastEvent = 32895,
    SendCommands = 32795,
    ViewPendingShipments = 32972,
    // Object menu
    ViewObjectReport = 32964,
    AckObjectAlarms = 32798,
    DeleteObjectInactive = 32799,
    EnableObject = 32882,
    DisableObject = 32880,
    CreateObjectStickyNote = 32857,
    // Instance menu
    ChartToday = 32843,
    Chart3Days = 32787,
    Chart7Days = 32788,
    Chart30Days = 32789,
    Chart365Days = 32886,
    ChartDateRange = 32933,
    AckInstanceAlarm = 32844,
    DeleteInstanceInactive = 32803,
    InstanceService = 32845,  // "Disable &Metric" / "Enable Metric"
    CreateInstanceStickyNote = 32797,
    Thresholds = 32792,
    // Group menu and the provider's additions
    ShowAllRailcars = 32969,  // also "&Show Fleet"
    ShowShipments = 32974,
    TrackMyOrder = 33212,
    PlaceNewOrder = 33213,
    CtmInput = 33201,
    CtmReports = 33200,
    CtmDashboard = 33206,
    NoTagFound = 33203,  // also "Shipment Not Listed"
    ViewShipmentReport = 33205,
    ViewDeliveryLoadMap = 33209,
    BrowseShipments = 33217,
    NewRealtimeShipment = 33204,
    RouteDeliveryEditor = 33214,
    TrailerDeliveryEditor = 33215,
    // Ours, in every menu: the node's qualified name on the clipboard (for a ticket).
    CopyPath = 40001,
};

// The keywords and addresses the rules leave to the provider's configuration. Each is a
// setting of the name given (ReadProviderRules below); an empty keyword matches nothing.
struct ProviderRules {
    // A login containing this (lower-case match) belongs to the maker's own staff: the short
    // status menu offers "&Delete Inactive Metric", the device and object menus keep
    // "Delete &Inactive Metrics" on internal installations. Setting "StaffLoginKeyword".
    std::string staffLoginKeyword = "@halvane.";
    // A SPID equal to this passes the administrative-rights test for every node.
    // Setting "AdminSpid".
    std::string adminSpid = "halvane";
    // A SPID containing this has no "&View Sitemap" item. Setting "NoSitemapSpidKeyword".
    std::string noSitemapSpidKeyword = "nositemap";
    // A SPID containing this reads "&Edit Last Event" as "Acknowledge Event".
    // Setting "AckEventSpidKeyword".
    std::string ackEventSpidKeyword = "ackevent";
    // A SPID containing this adds "&View Delivery Load Map" to the device menu.
    // Setting "LoadMapSpidKeyword".
    std::string loadMapSpidKeyword = "storedelivery";
    // A host containing this is a test server (plain "http://"). Setting "TestServerKeyword".
    std::string testServerKeyword = "test";
    // Two more test servers by address. Settings "TestServer1", "TestServer2".
    std::string testServer1 = "127.0.0.1";
    std::string testServer2 = "::1";
    // "Place New Order" opens this address directly. Setting "OrderShopUrl".
    std::string orderShopUrl = "https://shop.example.com/orders";
    // A group whose type contains this (lower-case match) belongs to the store-delivery
    // exception editor and offers "CTM &Input". Setting "CtmInputGroupKeyword".
    std::string ctmInputGroupKeyword = "routeexception";
};

// The provider's rules as the settings give them (the defaults above where unset).
ProviderRules ReadProviderRules(const CRegistryKey& settings);

// The facts the rules read about the user and the installation.
struct MenuContext {
    std::string login;  // the user's login (e-mail)
    std::string spid;
    bool internalInstall = false;  // "InternalInstall" is "1"
    ProviderRules rules;
};

// A tree item with the items above it, as the tree shows them (copies, any thread). For a
// group only `group` is set beside `node`; a group has no device.
struct NodeChain {
    TreeItemDetails node;
    std::optional<TreeItemDetails> group;
    std::optional<TreeItemDetails> device;
    std::optional<TreeItemDetails> object;
    // The display names from the group down to the node (the confirmations' "%s | %s").
    std::vector<std::string> path;

    // The device whose rights rule the node: the node itself for a device, the device above
    // it for an object or instance, none for a group.
    const TreeItemDetails* Device() const;
};

// One item of a node's menu, in menu order.
struct NodeMenuItem {
    NodeCommandId id = NodeCommandId::None;
    std::string text;      // with "&" before the access key
    bool enabled = true;   // greyed when false
    bool removed = false;  // taken out by the rules: a window leaves it out, torvinctl says so
    // Why the item is greyed or removed, for the user ("the device does not allow
    // acknowledging alarms"); empty when it is enabled.
    std::string reason;
};

// The menu of `chain`'s node: the template of its kind (or the short menu of an instance)
// with the permission rules and the provider's additions applied, then "Copy Path". Removed
// items stay in the list with `removed` set, at the place they had. Placeholder items and
// nodes of no kind get only "Copy Path".
std::vector<NodeMenuItem> BuildNodeMenu(const NodeChain& chain, const MenuContext& context);

// The administrative-rights test: an AdminSpid SPID passes; otherwise the device's `rt`
// decides (the node's own `rt` when it has no device).
bool HasAdministrativeRights(const NodeChain& chain, const MenuContext& context);

// What an item does.
struct NodeAction {
    enum class Type {
        None,          // nothing to do (an address that could not be built)
        Queue,         // ask `confirmations` in order (each Yes), then queue `command`
        Page,          // open `address` through the sign-in wrapper (a provider page path)
        ExternalPage,  // open `address` as it is (no sign-in)
        Chart,         // open the instance's chart with `chartSpan` (50: ask the range first)
        CopyPath,      // put `text` on the clipboard
    };
    Type type = Type::None;
    ConnectionCommand command = ConnectionCommand::IDLE;
    std::vector<std::string> confirmations;
    std::string address;
    std::int32_t chartSpan = 0;
    std::string text;
};

// The action of item `id` on `chain`'s node. Type None when the item does not serve this
// node or its address cannot be built (an object without a device id).
NodeAction ActionFor(NodeCommandId id, const NodeChain& chain, const MenuContext& context);

// The questions asked before `command` on `chain`'s node, in order (empty: none). Unavailable
// nodes (alarm level 10) need one answer for a delete, any other node three.
std::vector<std::string> ConfirmationTexts(ConnectionCommand command, const NodeChain& chain);

// The one question of acknowledging several nodes at once: the single texts' subject lines,
// listed. Empty when `chains` is empty.
std::string MultiAckConfirmationText(const std::vector<NodeChain>& chains);

// What a double click (or Return) on `chain`'s node does: a metric opens its chart (today),
// a shipment tag its report page; groups, devices and objects expand (Type None).
NodeAction DoubleClickAction(const NodeChain& chain, const MenuContext& context);

// The node's qualified name for a ticket: the path joined by " / ".
std::string NodePathText(const NodeChain& chain);

// The item of `items` named by its command identifier ("32783") or by its text without the
// access key ("ack alarms"; case-insensitive, blanks at the ends ignored); null when none.
const NodeMenuItem* FindMenuItem(const std::vector<NodeMenuItem>& items, std::string_view name);

// A menu text without its access-key marks ("&&" stays one "&").
std::string MenuTextWithoutAccessKey(std::string_view text);

// The command-line verbs of torvinctl and the item each stands for on a node of `kind`
// ("ack", "oos", "in-service", "delete-inactive"); None when the kind has no such item.
NodeCommandId ItemForVerb(std::string_view verb, NodeKind kind);

}  // namespace torvin
