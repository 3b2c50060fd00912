/*
 * Builds the right-click menu for a node of the monitoring tree and turns a chosen item into an
 * action. A NodeChain carries the clicked node, its group, device and object, and its display
 * path. BuildNodeMenu picks a builder by node kind. The builder adds items, then greys or removes
 * them using the device's permission flags and the provider rules in MenuContext, and each
 * disabled item keeps the reason shown to the user. ActionFor maps an item id back to a web page,
 * a queued connection command with its confirmation texts, a chart span, an external address or a
 * path copy; it returns an empty action when the node kind or a needed id does not fit.
 * FindMenuItem and ItemForVerb let callers reach an item by its text, its numeric id or a short
 * verb instead of a click.
 */
#include "connection/commands/node_commands.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "app/settings_table.h"
#include "connection/commands/provider_pages.h"

namespace torvin {
namespace {

using Id = NodeCommandId;
using C = ConnectionCommand;

// Each byte goes through unsigned char, because std::tolower needs a value representable as
// unsigned char. The result is a copy, so callers can lowercase a string_view.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Case-insensitive; an empty needle matches nothing (an unset keyword names no provider).
bool Contains(std::string_view hay, std::string_view needle) {
    // Both sides are lowered on every call, so "Distribution Centre" contains "distribution".
    return !needle.empty() && Lower(hay).find(Lower(needle)) != std::string::npos;
}

// Used for whole-value tests such as device types and menu texts.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return Lower(a) == Lower(b);
}

// The device's application areas, split at ",".
bool HasApplication(std::string_view applications, std::string_view area) {
    // The loop runs while start <= size, so an empty last piece after a trailing comma is still
    // tested. Each piece is trimmed of spaces and compared whole, ignoring case. Example: "Routes,
    // DCPending" with area "dcpending" matches the second piece; an entry "DCPendingOld" would not
    // match, unlike with Contains.
    std::size_t start = 0;
    while (start <= applications.size()) {
        std::size_t comma = applications.find(',', start);
        std::string_view a = applications.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
        while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
        if (EqualsNoCase(a, area)) return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

// The id without its first and last character (the braces of a GUID text), as the legacy
// report pages take it.
std::string WithoutBraces(std::string_view id) {
    // Example: "{12AB}" becomes "12AB". The two characters are dropped without checking that they
    // are braces, and an id of zero or one character gives an empty string.
    if (id.size() < 2) return {};
    return std::string(id.substr(1, id.size() - 2));
}

// With the Instance kind, this nodeClass value marks a shipment tag for the menu, ActionFor and
// DoubleClickAction.
constexpr std::int32_t kShipmentTagClass = 3999;

bool IsShipmentTag(const TreeItemDetails& n) {
    return n.kind == NodeKind::Instance && n.nodeClass == kShipmentTagClass;
}

// A distribution-centre device: one of its application areas is a distribution centre's
// ("DC..."), or its site type says so.
bool IsDistributionCentre(const TreeItemDetails* device) {
    // Only leading spaces are trimmed, since only the first two characters are looked at. Example:
    // "Routes, dcPending" has a piece starting "dc", so it is true. Without such a piece, a device
    // type holding "distribution" in any case still makes it one.
    if (!device) return false;
    std::string_view apps = device->applications;
    std::size_t start = 0;
    while (start <= apps.size()) {
        std::size_t comma = apps.find(',', start);
        std::string_view a = apps.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
        if (a.size() >= 2 && (a[0] == 'D' || a[0] == 'd') && (a[1] == 'C' || a[1] == 'c'))
            return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return Contains(device->deviceType, "distribution");
}

bool IsOutboundScorecard(const TreeItemDetails* device) {
    return device && EqualsNoCase(device->deviceType, "outbound scorecard");
}

// Substring match on the lowered type, so "Facility_V2" counts. A null device never does.
bool IsFacilityV2(const TreeItemDetails* device) {
    return device && Lower(device->deviceType).find("facility_v2") != std::string::npos;
}

// The group name and the device name are both case-insensitive substring matches. A chain missing
// its group or device is never an orders instance.
bool IsOrdersInstance(const NodeChain& chain) {
    return chain.group && chain.device && Contains(chain.group->name, "poms") &&
           Contains(chain.device->name, "orders");
}

// Only the object's name decides; a chain without an object is not a CTM input.
bool IsCtmInputInstance(const NodeChain& chain) {
    return chain.object && Lower(chain.object->name).find("ctm_input") != std::string::npos;
}

// The permission flags of a node are its device's; a node without a device (a group, or an
// object loaded without one) answers with its own.
const TreeItemDetails& RightsOf(const NodeChain& chain) {
    const TreeItemDetails* d = chain.Device();
    return d ? *d : chain.node;
}

// An empty staff keyword makes nobody staff, because Contains rejects an empty needle.
bool IsStaff(const MenuContext& c) {
    return Contains(c.login, c.rules.staffLoginKeyword);
}

// The group types whose shipment groups may be browsed and get new realtime shipments.
bool IsShipmentBrowseType(std::string_view type) {
    // Exact, case-sensitive comparison, so "su-in" or "SU-IN2" do not count.
    for (std::string_view t :
         {"SU-ACTIVE-IN", "SU-ACTIVE-OUT", "SU-IN", "SU-OUT", "SU-TRANS", "SU-OUT-ALL", "SU-QSR"})
        if (type == t) return true;
    return false;
}

bool IsShipmentGroup(std::string_view type) {
    // Any type containing "SU-" counts except exactly "SU-INQSR": "SU-QSR" is a shipment group,
    // "SU-INQSR" is not.
    return type.find("SU-") != std::string_view::npos && type != "SU-INQSR";
}

bool IsCtmReportType(std::string_view type) {
    return type == "CTM:DC" || type == "CTM:CUSTOMER";
}

// --- Menu building ---------------------------------------------------------------------------

class MenuBuilder {
  public:
    // Items start enabled and not removed, with no reason. Add does not look for an existing item
    // with the same id, so a caller that must not duplicate checks Find first.
    void Add(Id id, std::string text) { items_.push_back({id, std::move(text), true, false, {}}); }
    // Returns the first item with that id, or null. A later Add or AddFirst can reallocate the
    // vector and leave this pointer dangling.
    NodeMenuItem* Find(Id id) {
        for (NodeMenuItem& i : items_)
            if (i.id == id) return &i;
        return nullptr;
    }
    // Only an item that is still enabled and present is greyed. So the first grey reason is kept,
    // and a later Grey never overwrites it or a removal reason.
    void Grey(Id id, std::string reason) {
        if (NodeMenuItem* i = Find(id); i && i->enabled && !i->removed) {
            i->enabled = false;
            i->reason = std::move(reason);
        }
    }
    // Taken out: the reason that removed it wins over one that only greyed it.
    void Remove(Id id, std::string reason) {
        // An item already removed keeps its first removal reason. A greyed item becomes removed
        // and its reason is replaced.
        if (NodeMenuItem* i = Find(id); i && !i->removed) {
            i->removed = true;
            i->enabled = false;
            i->reason = std::move(reason);
        }
    }
    // Relabelling an id that was never added does nothing, so builders add an item first and
    // change its text afterwards.
    void Text(Id id, std::string text) {
        if (NodeMenuItem* i = Find(id)) i->text = std::move(text);
    }
    // Puts View Sitemap at the top of menus whose builder did not add it.
    void AddFirst(Id id, std::string text) {
        items_.insert(items_.begin(), {id, std::move(text), true, false, {}});
    }
    // Moves the list out and leaves the builder empty, so call it once, after all rules have run.
    std::vector<NodeMenuItem> Take() { return std::move(items_); }

  private:
    std::vector<NodeMenuItem> items_;
};

// Reason texts kept on greyed or removed items; most name the flag or setting that decided.
constexpr const char* kNoAckRight = "the device does not allow acknowledging alarms (canAck)";
constexpr const char* kNoAlarm = "there is no alarm to acknowledge";
constexpr const char* kNoServiceRight =
    "the device does not allow taking items out of service (canDisableMetric)";
constexpr const char* kNoThresholdRight =
    "the device does not allow editing thresholds (canEditThreshold)";
constexpr const char* kNoEventRight = "the device does not allow editing events (canEditEvent)";
constexpr const char* kNoAdminRight =
    "you have no administrative rights on this device (its rights value rt is 0)";
constexpr const char* kNotStaff =
    "only the maker's staff may delete inactive metrics (your login is not a staff login)";
constexpr const char* kNotInternal =
    "inactive metrics are deleted only from an internal installation (InternalInstall)";
constexpr const char* kDeviceNoCommands = "the device takes no commands (its rights value rt is 0)";
constexpr const char* kMetricNoCommands = "the metric takes no commands (commandsEnabled)";
constexpr const char* kNoSitemapProvider = "your provider offers no site maps (SPID)";
constexpr const char* kEventsOnMetrics = "events are edited on a metric, not here";

// The rights test comes first, so a device without canAck reports that reason even when there is
// also no alarm. With the right, the item is greyed only when the node's alarm level is
// kAlarmNone.
void AckRule(MenuBuilder& m, Id id, const NodeChain& chain) {
    if (!RightsOf(chain).canAck)
        m.Grey(id, kNoAckRight);
    else if (chain.node.alarmLevel == kAlarmNone)
        m.Grey(id, kNoAlarm);
}

// Failing the staff or internal-installation test takes the item out; missing administrative
// rights only grey it. The tests run in that order and stop at the first failure.
void DeleteInactiveRule(MenuBuilder& m, Id id, const NodeChain& chain, const MenuContext& c) {
    if (!IsStaff(c))
        m.Remove(id, kNotStaff);
    else if (!c.internalInstall)
        m.Remove(id, kNotInternal);
    else if (!HasAdministrativeRights(chain, c))
        m.Grey(id, kNoAdminRight);
}

void SendCommandRule(MenuBuilder& m, const NodeChain& chain, const MenuContext& c) {
    const bool instance = chain.node.kind == NodeKind::Instance;
    // A device takes commands when its rights value allows it; a metric says so itself.
    const bool allows = instance ? chain.node.commandsEnabled : RightsOf(chain).rt != 0;
    // For a device or object, HasAdministrativeRights reads the same rt value, so once allows
    // holds it can only fail for a metric: a metric with commandsEnabled on a device whose rt is
    // 0, with no matching admin SPID, loses the item. A matching admin SPID does not keep the item
    // for a device or object whose rt is 0, because the first test does not consult it.
    if (!allows)
        m.Remove(Id::SendCommands, instance ? kMetricNoCommands : kDeviceNoCommands);
    else if (!HasAdministrativeRights(chain, c))
        m.Remove(Id::SendCommands, kNoAdminRight);
}

void ServiceRule(MenuBuilder& m, std::initializer_list<Id> ids, const NodeChain& chain) {
    // With canDisableMetric nothing changes; without it, every listed id is greyed with the same
    // reason.
    if (RightsOf(chain).canDisableMetric) return;
    for (Id id : ids) m.Grey(id, kNoServiceRight);
}

// All items are added in menu order before any rule runs, since Grey, Remove and Text only act on
// items already present.
void DeviceMenu(MenuBuilder& m, const NodeChain& chain, const MenuContext& c) {
    m.Add(Id::ViewSitemap, "&View Sitemap");
    m.Add(Id::ShowLocation, "Show Location");
    m.Add(Id::ViewDeviceReport, "View Report");
    m.Add(Id::AckDeviceAlarms, "&Ack Alarms");
    m.Add(Id::DeleteDeviceInactive, "Delete &Inactive Metrics");
    m.Add(Id::EnableDevice, "Enable Device");
    m.Add(Id::DisableDevice, "Disable Device");
    m.Add(Id::ViewStickyNotes, "View Sticky Notes");
    m.Add(Id::CreateDeviceStickyNote, "Create Sticky Note");
    m.Add(Id::EditLastEvent, "Edit Last Event");
    m.Add(Id::SendCommands, "&Send Commands");
    m.Add(Id::ViewPendingShipments, "View &Pending Shipments");

    // The item is added and then removed at once, so it stays in the list flagged removed, with
    // kEventsOnMetrics as its reason.
    m.Remove(Id::EditLastEvent, kEventsOnMetrics);
    AckRule(m, Id::AckDeviceAlarms, chain);
    ServiceRule(m, {Id::EnableDevice, Id::DisableDevice}, chain);
    DeleteInactiveRule(m, Id::DeleteDeviceInactive, chain, c);
    SendCommandRule(m, chain, c);
    const TreeItemDetails& d = chain.node;
    // Here the node is the device itself, so its own applications and type decide.
    if (!IsDistributionCentre(&d))
        m.Remove(Id::ViewPendingShipments,
                 "only distribution-centre devices have pending shipments");

    // These are case-insensitive substring matches. An application list such as "Routes, Trailers"
    // adds both editors, each labelled "Delivery Editor", and a text lookup through FindMenuItem
    // then finds the route one first.
    if (Contains(d.applications, "routes")) m.Add(Id::RouteDeliveryEditor, "Delivery Editor");
    if (Contains(d.applications, "trailers")) m.Add(Id::TrailerDeliveryEditor, "Delivery Editor");
    bool shipments = false;
    // Unlike the editors above, these areas must equal a whole comma-separated entry. One match is
    // enough, and || skips the remaining lookups.
    for (std::string_view area :
         {"SupplierDelivery", "PlantPerformance", "DCPending", "DCPerformance", "SuCarrierActive"})
        shipments = shipments || HasApplication(d.applications, area);
    if (shipments) {
        m.Add(Id::BrowseShipments, "Browse Shipments");
        m.Add(Id::NewRealtimeShipment, "New Realtime Shipment");
    }
    // An empty keyword or SPID adds nothing.
    if (Contains(c.spid, c.rules.loadMapSpidKeyword))
        m.Add(Id::ViewDeliveryLoadMap, "&View Delivery Load Map");
}

// Same add-then-rule order as DeviceMenu, but with no shipment, editor or load-map items.
void ObjectMenu(MenuBuilder& m, const NodeChain& chain, const MenuContext& c) {
    m.Add(Id::ViewSitemap, "&View Sitemap");
    m.Add(Id::ShowLocation, "Show &Location");
    m.Add(Id::ViewObjectReport, "View Report");
    m.Add(Id::AckObjectAlarms, "&Ack Alarms");
    m.Add(Id::DeleteObjectInactive, "Delete &Inactive Metrics");
    m.Add(Id::EnableObject, "Enable Object");
    m.Add(Id::DisableObject, "Disable Object");
    m.Add(Id::ViewStickyNotes, "View Sticky Notes");
    m.Add(Id::CreateObjectStickyNote, "Create Sticky Note");
    m.Add(Id::EditLastEvent, "Edit Last Event");
    m.Add(Id::SendCommands, "&Send Command");

    m.Remove(Id::EditLastEvent, kEventsOnMetrics);
    AckRule(m, Id::AckObjectAlarms, chain);
    ServiceRule(m, {Id::EnableObject, Id::DisableObject}, chain);
    DeleteInactiveRule(m, Id::DeleteObjectInactive, chain, c);
    SendCommandRule(m, chain, c);
}

void InstanceMenu(MenuBuilder& m, const NodeChain& chain, const MenuContext& c) {
    const TreeItemDetails& n = chain.node;
    m.Add(Id::ChartToday, "T&oday");
    m.Add(Id::Chart3Days, "&3 Days");
    m.Add(Id::Chart7Days, "&7 Days");
    m.Add(Id::Chart30Days, "3&0 Days");
    m.Add(Id::Chart365Days, "365 Days");
    m.Add(Id::ChartDateRange, "Date Range");
    m.Add(Id::ViewSitemap, "&View Sitemap");
    m.Add(Id::AckInstanceAlarm, "&Ack Alarm");
    m.Add(Id::DeleteInstanceInactive, "&Delete Inactive Metric");
    // The label follows the current state, and ActionFor picks UNSET or SET from the same
    // outOfService flag, so label and command agree.
    m.Add(Id::InstanceService, n.outOfService ? "Enable Metric" : "Disable Metric");
    m.Add(Id::ViewStickyNotes, "View Sticky Notes");
    m.Add(Id::CreateInstanceStickyNote, "&Create Sticky Note");
    m.Add(Id::EditLastEvent, "&Edit Last Event");
    m.Add(Id::SendCommands, "&Send Command");
    m.Add(Id::Thresholds, "&Thresholds");

    // Rights come from the device, or from the metric itself when the chain has no device.
    const TreeItemDetails& rights = RightsOf(chain);
    ServiceRule(m, {Id::InstanceService}, chain);
    AckRule(m, Id::AckInstanceAlarm, chain);
    if (!rights.canEditThreshold) m.Grey(Id::Thresholds, kNoThresholdRight);
    DeleteInactiveRule(m, Id::DeleteInstanceInactive, chain, c);
    SendCommandRule(m, chain, c);
    if (!rights.canEditEvent) m.Grey(Id::EditLastEvent, kNoEventRight);
    // Only the label changes; the canEditEvent greying above still applies, and the action stays
    // the same.
    if (Contains(c.spid, c.rules.ackEventSpidKeyword))
        m.Text(Id::EditLastEvent, "Acknowledge Event");
}

// The short menus of special instances; false for an instance that gets the full menu.
bool ShortInstanceMenu(MenuBuilder& m, const NodeChain& chain, const MenuContext& c) {
    const TreeItemDetails& n = chain.node;
    // The cases are tested in this order and the first that fits decides. A dynamic metric skips
    // every case but the shipment tag and gets the full menu.
    if (IsShipmentTag(n)) {
        m.Add(Id::NoTagFound, "No Tag Found");
        m.Add(Id::ViewShipmentReport, "View Report");
        // The site is the owning device. Without a device in the chain it is not a distribution
        // centre, so the item is removed.
        if (!IsDistributionCentre(chain.Device()))
            m.Remove(Id::NoTagFound, "only distribution-centre sites report missing tags");
        return true;
    }
    // Static status and event metrics get only Ack Alarm, plus the delete item for a status
    // metric.
    if (!n.isDynamic &&
        (n.dataType == MetricDataType::Status || n.dataType == MetricDataType::Event)) {
        m.Add(Id::AckInstanceAlarm, "&Ack Alarm");
        AckRule(m, Id::AckInstanceAlarm, chain);
        if (n.dataType == MetricDataType::Status) {
            m.Add(Id::DeleteInstanceInactive, "&Delete Inactive Metric");
            // The tests run in this order: staff login, then the unavailable alarm level, then
            // administrative rights. The internal-installation test that DeleteInactiveRule makes
            // is not made here.
            if (!IsStaff(c))
                m.Remove(Id::DeleteInstanceInactive, kNotStaff);
            else if (n.alarmLevel != kAlarmUnavailable)
                m.Grey(Id::DeleteInstanceInactive,
                       "only an unavailable status metric (alarm level 10) can be deleted");
            else if (!HasAdministrativeRights(chain, c))
                m.Grey(Id::DeleteInstanceInactive, kNoAdminRight);
        }
        return true;
    }
    if (!n.isDynamic && IsCtmInputInstance(chain)) {
        m.Add(Id::CtmInput, "CTM Input");
        m.Add(Id::CtmReports, "CTM Reports");
        return true;
    }
    if (!n.isDynamic && IsOrdersInstance(chain)) {
        m.Add(Id::TrackMyOrder, "Track My Order");
        m.Add(Id::PlaceNewOrder, "Place New Order");
        m.Add(Id::ViewDeviceReport, "View Report");
        // With no OrderShopUrl the item is greyed, and ActionFor also returns no action for it.
        if (c.rules.orderShopUrl.empty())
            m.Grey(Id::PlaceNewOrder, "no order shop is configured (OrderShopUrl)");
        return true;
    }
    return false;
}

// Both map items are added first and then relabelled or removed, so they keep their place in the
// menu.
void GroupMenu(MenuBuilder& m, const NodeChain& chain, const MenuContext& c) {
    const TreeItemDetails& g = chain.node;
    const std::string& type = g.groupType;
    m.Add(Id::ShowAllRailcars, "Show All Railcars");
    m.Add(Id::ShowShipments, "Show Shipments");
    // Rail names are tested before trailer and truck names, all ignoring case; a group named
    // "Trailer Yard" gets "&Show Fleet".
    if (Contains(g.name, "RAILCAR") || Contains(g.name, "RAIL CAR"))
        m.Text(Id::ShowAllRailcars, "&Show All Railcars");
    else if (Contains(g.name, "TRAILER") || Contains(g.name, "TRUCK"))
        m.Text(Id::ShowAllRailcars, "&Show Fleet");
    else
        m.Remove(Id::ShowAllRailcars, "only groups of rail cars, trailers or trucks have a map");
    if (IsShipmentGroup(type))
        m.Text(Id::ShowShipments, "S&how Shipments");
    else
        m.Remove(Id::ShowShipments, "only shipment groups (type SU-...) list shipments");

    // Every browse type also contains "SU-" and is not "SU-INQSR", so these groups keep Show
    // Shipments as well.
    if (IsShipmentBrowseType(type)) {
        m.Add(Id::BrowseShipments, "Browse Shipments");
        m.Add(Id::NewRealtimeShipment, "New Realtime Shipment");
    }
    // Applies only to the exact type "SU-IN". It reuses the NoTagFound id under another label, and
    // ActionFor sends it to a site page when the node is a group.
    if (type == "SU-IN") m.Add(Id::NoTagFound, "Shipment Not Listed");
    // Any type containing "outbound" in any case gets the dashboard.
    if (Contains(type, "OUTBOUND")) m.Add(Id::CtmDashboard, "CTM &Dashboard");
    if (IsCtmReportType(type)) m.Add(Id::CtmReports, "CTM &Reports");
    // An empty keyword never matches.
    if (Contains(type, c.rules.ctmInputGroupKeyword)) m.Add(Id::CtmInput, "CTM &Input");
}

// --- Confirmations ---------------------------------------------------------------------------

std::string Join(const std::vector<std::string>& names, std::size_t from, std::size_t to) {
    // Joins names[from, to) with " | ", clipped to the size of names, so a short path gives fewer
    // names or an empty string.
    std::string s;
    for (std::size_t i = from; i < to && i < names.size(); ++i) {
        if (i > from) s += " | ";
        s += names[i];
    }
    return s;
}

// What a confirmation names: "device", "device | object" or "device | object | metric" (the
// path below the group).
std::string Subject(const NodeChain& chain) {
    // Example: for a metric with path {"North", "Dock 4", "Freezer", "Temp"} this gives "Dock 4 |
    // Freezer | Temp". A group or any other kind gets only the first name, "North".
    switch (chain.node.kind) {
        case NodeKind::Device:
            return Join(chain.path, 1, 2);
        case NodeKind::Object:
            return Join(chain.path, 1, 3);
        case NodeKind::Instance:
            return Join(chain.path, 1, 4);
        default:
            return Join(chain.path, 0, 1);
    }
}

std::vector<std::string> DeleteTexts(const std::string& what, const std::string& name,
                                     AlarmLevel level) {
    // This first question is always asked; the two stronger warnings below are added only for a
    // node that is not unavailable.
    std::vector<std::string> texts{"You are about to " + what + ":\r\n\r\n" + name +
                                   "\r\n\r\n Are you sure?"};
    // An unavailable node needs one answer; any other all three.
    if (level == kAlarmUnavailable) return texts;
    texts.push_back("!!CAUTION!! : You are about to " + what + ":\r\n\r\n" + name +
                    "\r\n\r\n This might result in catastrophic consequences. Are you sure? ");
    texts.push_back("!!POTENTIAL DANGER!! : You are about to " + what + ":\r\n\r\n" + name +
                    "\r\n\r\n This might result in catastrophic consequences which might cause "
                    "some unrepairable damages. Are you sure you want to continue? ");
    return texts;
}

// --- Pages -----------------------------------------------------------------------------------

NodeAction Page(std::string path) {
    // An empty path yields a default action, which is what ActionFor returns whenever there is
    // nowhere to go. StickyPath relies on this by returning an empty string.
    NodeAction a;
    if (path.empty()) return a;
    a.type = NodeAction::Type::Page;
    a.address = std::move(path);
    return a;
}

// ConfirmationTexts is empty for every command except the acknowledge and delete-inactive ones, so
// other commands queue with no question. The page, if given, is kept in address.
NodeAction Queue(ConnectionCommand command, const NodeChain& chain, std::string page = {}) {
    NodeAction a;
    a.type = NodeAction::Type::Queue;
    a.command = command;
    a.confirmations = ConfirmationTexts(command, chain);
    a.address = std::move(page);
    return a;
}

// The span is stored as given. ActionFor passes 0 through 50 in steps of 10, and DoubleClickAction
// passes 0.
NodeAction Chart(std::int32_t span) {
    NodeAction a;
    a.type = NodeAction::Type::Chart;
    a.chartSpan = span;
    return a;
}

// Null when the chain has no device or the device id is empty, so any page that needs a device id
// is skipped instead of being built with a blank one.
const std::string* DeviceIdOf(const NodeChain& chain) {
    const TreeItemDetails* d = chain.Device();
    return d && !d->id.empty() ? &d->id : nullptr;
}

// Every value is encoded before it goes into the path, so a name holding "&", "#", "+" or
// "=" arrives whole; the sign-in wrapper encodes the whole path once more.
std::string E(std::string_view v) {
    return UrlEncode(v);
}

std::string ObjectName(const NodeChain& chain) {
    // For a metric the object comes from the chain; without one, an empty name goes into the path.
    if (chain.node.kind == NodeKind::Object) return chain.node.name;
    return chain.object ? chain.object->name : std::string();
}

// A group is located by its own id, a device by its device id, and an object by its device id and
// name. A metric, or a node whose device id is missing, gets no action.
NodeAction ShowLocation(const NodeChain& chain) {
    const std::string base = "/WebTorvin5/Apps/Maps/LegacyViewer.aspx?";
    const TreeItemDetails& n = chain.node;
    if (n.kind == NodeKind::Group)
        return n.id.empty() ? NodeAction{} : Page(base + "groupid=" + E(n.id));
    const std::string* dev = DeviceIdOf(chain);
    if (!dev) return {};
    if (n.kind == NodeKind::Device) return Page(base + "deviceid=" + E(*dev));
    if (n.kind == NodeKind::Object)
        return Page(base + "deviceid=" + E(*dev) + "&object=" + E(n.name));
    return {};
}

// The list flag selects the notes list. For a metric, the list is addressed by instance id alone,
// while the note form needs the device id, object name and instance id. An empty result becomes no
// action in Page, which is how a group gets none.
std::string StickyPath(const char* page, const NodeChain& chain, bool list) {
    const std::string base = std::string("/Applications/Generic/StickyNotes/") + page + "?";
    const TreeItemDetails& n = chain.node;
    const std::string* dev = DeviceIdOf(chain);
    switch (n.kind) {
        case NodeKind::Device:
            return dev ? base + "deviceId=" + E(*dev) : std::string();
        case NodeKind::Object:
            return dev ? base + "deviceId=" + E(*dev) + "&&objectname=" + E(n.name) : std::string();
        case NodeKind::Instance:
            if (list) return n.id.empty() ? std::string() : base + "instanceid=" + E(n.id);
            return dev ? base + "deviceid=" + E(*dev) + "&&objectname=" + E(ObjectName(chain)) +
                             "&&instanceid=" + E(n.id)
                       : std::string();
        default:
            return {};
    }
}

std::string ScorecardPath(const std::string& deviceId) {
    // The device id goes in with its first and last characters stripped.
    return "Reports/ReportRemoteConnect.aspx?folderId=CTM&deviceId=" + E(WithoutBraces(deviceId));
}

NodeAction ViewReport(Id id, const NodeChain& chain) {
    const TreeItemDetails& n = chain.node;
    const std::string* dev = DeviceIdOf(chain);
    // On a metric, View Report comes only from the orders short menu; it opens the orders page and
    // needs no device id. Every other case below does.
    if (id == Id::ViewDeviceReport && n.kind == NodeKind::Instance)
        return IsOrdersInstance(chain) ? Page("/globaladmin/poms/poms.aspx") : NodeAction{};
    if (!dev) return {};
    if (id == Id::ViewDeviceReport && n.kind == NodeKind::Device) {
        // For a device, the outbound scorecard type sends the report to the scorecard page; any
        // other type gets the legacy report. Both use the device id with braces stripped.
        if (IsOutboundScorecard(&n)) return Page(ScorecardPath(*dev));
        return Page("Apps/Connectors/Legacy/ShowReport.aspx?deviceid=" + E(WithoutBraces(*dev)));
    }
    if (id == Id::ViewObjectReport && n.kind == NodeKind::Object) {
        // For an object, its device's type decides. The object chart page takes the device id with
        // its braces, unlike the device report.
        if (IsOutboundScorecard(chain.Device())) return Page(ScorecardPath(*dev));
        return Page("/Applications/Generic/Adaptor.aspx?op=ObjectChart&deviceid=" + E(*dev) +
                    "&object=" + E(n.name) + "&span=3");
    }
    return {};
}

}  // namespace

// --- Public ----------------------------------------------------------------------------------

ProviderRules ReadProviderRules(const CRegistryKey& settings) {
    // Each rule is read from the settings key under its own value name.
    ProviderRules r;
    r.staffLoginKeyword = SettingString(settings, "StaffLoginKeyword");
    r.adminSpid = SettingString(settings, "AdminSpid");
    r.noSitemapSpidKeyword = SettingString(settings, "NoSitemapSpidKeyword");
    r.ackEventSpidKeyword = SettingString(settings, "AckEventSpidKeyword");
    r.loadMapSpidKeyword = SettingString(settings, "LoadMapSpidKeyword");
    r.testServerKeyword = SettingString(settings, "TestServerKeyword");
    r.testServer1 = SettingString(settings, "TestServer1");
    r.testServer2 = SettingString(settings, "TestServer2");
    r.orderShopUrl = SettingString(settings, "OrderShopUrl");
    r.ctmInputGroupKeyword = SettingString(settings, "CtmInputGroupKeyword");
    return r;
}

// For a device this returns the node itself, for an object or metric the chain's device (null when
// none was loaded), and for a group or None, null.
const TreeItemDetails* NodeChain::Device() const {
    switch (node.kind) {
        case NodeKind::Device:
            return &node;
        case NodeKind::Object:
        case NodeKind::Instance:
            return device ? &*device : nullptr;
        default:
            return nullptr;  // a group has no device
    }
}

// A SPID equal to AdminSpid, ignoring case and with both non-empty, grants rights on every node.
// Otherwise the rt of the device, or of the node when there is no device, must be non-zero.
// Example: SPID "x1" with AdminSpid "X1" gives true even where rt is 0.
bool HasAdministrativeRights(const NodeChain& chain, const MenuContext& context) {
    const std::string spid = Lower(context.spid);
    if (!spid.empty() && !context.rules.adminSpid.empty() && spid == Lower(context.rules.adminSpid))
        return true;
    const TreeItemDetails* d = chain.Device();
    return (d ? d->rt : chain.node.rt) != 0;
}

std::vector<NodeMenuItem> BuildNodeMenu(const NodeChain& chain, const MenuContext& context) {
    MenuBuilder m;
    // A None node adds nothing here.
    switch (chain.node.kind) {
        case NodeKind::Group:
            GroupMenu(m, chain, context);
            break;
        case NodeKind::Device:
            DeviceMenu(m, chain, context);
            break;
        case NodeKind::Object:
            ObjectMenu(m, chain, context);
            break;
        case NodeKind::Instance:
            if (!ShortInstanceMenu(m, chain, context)) InstanceMenu(m, chain, context);
            break;
        default:
            break;
    }
    // For a real node, View Sitemap is made present, at the top when the builder did not add it;
    // the group and short instance menus do not add it. A provider matching the no-sitemap keyword
    // still sees the item, removed with kNoSitemapProvider as its reason.
    if (chain.node.kind != NodeKind::None) {
        if (Contains(context.spid, context.rules.noSitemapSpidKeyword)) {
            if (!m.Find(Id::ViewSitemap)) m.AddFirst(Id::ViewSitemap, "&View Sitemap");
            m.Remove(Id::ViewSitemap, kNoSitemapProvider);
        } else if (!m.Find(Id::ViewSitemap)) {
            m.AddFirst(Id::ViewSitemap, "&View Sitemap");
        }
    }
    // Copy Path is appended last for every kind, None included, so even an otherwise empty menu
    // offers it.
    m.Add(Id::CopyPath, "Cop&y Path");
    return m.Take();
}

std::vector<std::string> ConfirmationTexts(ConnectionCommand command, const NodeChain& chain) {
    // The subject is built once for all cases; the alarm level matters only to the delete texts.
    const std::string name = Subject(chain);
    const AlarmLevel level = chain.node.alarmLevel;
    switch (command) {
        case C::ACKALARMS:
            return {"You are about to acknowledge all the alarms for device:\r\n\r\n" + name +
                    "\r\n\r\n Are you sure?"};
        case C::ACK_OBJECT_ALARMS:
            return {"You are about to acknowledge all the alarms for object:\r\n\r\n" + name +
                    "\r\n\r\n Are you sure?"};
        case C::ACK_INSTANCE_ALARMS:
            return {"You are about to acknowledge the current alarm for metric:\r\n\r\n" + name +
                    "\r\n\r\n Are you sure?"};
        case C::DELETEINACTIVE:
            return DeleteTexts("delete all inactive instances for device", name, level);
        case C::DELETE_INACTIVE_OBJECT:
            return DeleteTexts("delete all inactive instances in object", name, level);
        case C::DELETE_INACTIVE_INSTANCE:
            return DeleteTexts("delete inactive metric", name, level);
        default:
            return {};
    }
}

std::string MultiAckConfirmationText(const std::vector<NodeChain>& chains) {
    // Example: three chains give "...these 3 items:" and then each Subject on its own line. One
    // chain uses the singular header, and an empty list gives an empty string.
    if (chains.empty()) return {};
    std::string text =
        chains.size() == 1
            ? std::string("You are about to acknowledge the alarms of this item:\r\n")
            : "You are about to acknowledge the alarms of these " + std::to_string(chains.size()) +
                  " items:\r\n";
    for (const NodeChain& c : chains) text += "\r\n" + Subject(c);
    return text + "\r\n\r\n Are you sure?";
}

// Each case checks that the node kind fits the item and that any id it needs is present, and
// returns a default action otherwise. The menu's enabled and removed flags are not consulted here.
NodeAction ActionFor(NodeCommandId id, const NodeChain& chain, const MenuContext& context) {
    const TreeItemDetails& n = chain.node;
    const NodeKind k = n.kind;
    const std::string* dev = DeviceIdOf(chain);
    const bool device = k == NodeKind::Device, object = k == NodeKind::Object,
               instance = k == NodeKind::Instance, group = k == NodeKind::Group;
    switch (id) {
        case Id::None:
            return {};
        case Id::CopyPath: {
            NodeAction a;
            a.type = NodeAction::Type::CopyPath;
            a.text = NodePathText(chain);
            return a;
        }
        case Id::ViewSitemap:
            // The connection thread asks the server for the site and then opens its page;
            // the page of the device is kept beside it for a front end that only prints.
            if (k == NodeKind::None) return {};
            return Queue(C::VIEW_SITEMAP, chain, dev ? SiteMapPagePath(*dev) : std::string());
        case Id::ShowLocation:
        case Id::ShowAllRailcars:
            // Shares ShowLocation's path logic, but Show All Railcars is accepted only on a group.
            if (id == Id::ShowAllRailcars && !group) return {};
            return ShowLocation(chain);
        case Id::ViewDeviceReport:
        case Id::ViewObjectReport:
            return ViewReport(id, chain);
        case Id::AckDeviceAlarms:
            return device ? Queue(C::ACKALARMS, chain) : NodeAction{};
        case Id::AckObjectAlarms:
            return object ? Queue(C::ACK_OBJECT_ALARMS, chain) : NodeAction{};
        case Id::AckInstanceAlarm:
            return instance ? Queue(C::ACK_INSTANCE_ALARMS, chain) : NodeAction{};
        case Id::DeleteDeviceInactive:
            return device ? Queue(C::DELETEINACTIVE, chain) : NodeAction{};
        case Id::DeleteObjectInactive:
            return object ? Queue(C::DELETE_INACTIVE_OBJECT, chain) : NodeAction{};
        case Id::DeleteInstanceInactive:
            return instance ? Queue(C::DELETE_INACTIVE_INSTANCE, chain) : NodeAction{};
        case Id::EnableDevice:
            return device ? Queue(C::UNSET_DEVICE_OOS, chain) : NodeAction{};
        case Id::DisableDevice:
            return device ? Queue(C::SET_DEVICE_OOS, chain) : NodeAction{};
        case Id::EnableObject:
            return object ? Queue(C::UNSET_OBJECT_OOS, chain) : NodeAction{};
        case Id::DisableObject:
            return object ? Queue(C::SET_OBJECT_OOS, chain) : NodeAction{};
        case Id::InstanceService:
            if (!instance) return {};
            // The command follows the current state: an out-of-service metric is put back in
            // service, any other is taken out.
            return Queue(n.outOfService ? C::UNSET_INSTANCE_OOS : C::SET_INSTANCE_OOS, chain);
        case Id::Thresholds:
            return instance ? Queue(C::EDITTHRESHOLD, chain) : NodeAction{};
        case Id::SendCommands:
            return device || object || instance ? Queue(C::MAKE_COMMAND_REQUEST, chain)
                                                : NodeAction{};
        case Id::ViewStickyNotes: {
            // The notes list of the program itself (it works without the provider's web
            // server and lets a note be deleted); the page is kept beside it.
            if (!device && !object && !instance) return {};
            return Queue(C::SHOW_STICKYNOTES, chain, StickyPath("StickyNotes.aspx", chain, true));
        }
        case Id::CreateDeviceStickyNote:
        case Id::CreateObjectStickyNote:
        case Id::CreateInstanceStickyNote:
            // No kind check is needed: StickyPath returns an empty path for a group, and Page
            // turns that into no action.
            return Page(StickyPath("StickyNotesForm.aspx", chain, false));
        case Id::EditLastEvent:
            if (!instance) return {};
            // A device whose type holds "facility_v2" opens the web event viewer instead of
            // queuing the command.
            if (IsFacilityV2(chain.Device()))
                return Page("/WebTorvin5/Apps/FacilityMonitoring/EventViewer.aspx?instanceid=" +
                            E(n.id));
            return Queue(C::EDIT_LAST_EVENT, chain);
        case Id::ViewPendingShipments: {
            if (!device || !dev) return {};
            // Example: a device with applications "SupplierDelivery" and type "Supplier" uses
            // supplierDeviceID. With "SupplierDelivery, DCPending" it is a distribution centre and
            // uses dcDeviceID.
            const char* key =
                HasApplication(n.applications, "SupplierDelivery") && !IsDistributionCentre(&n)
                    ? "supplierDeviceID"
                    : "dcDeviceID";
            return Page(std::string("applications/DCDelivery/ShipmentReport.aspx?") + key + "=" +
                        E(*dev));
        }
        // The span codes are passed through unchanged; Today uses the same 0 as a double-click.
        case Id::ChartToday:
            return instance ? Chart(0) : NodeAction{};
        case Id::Chart3Days:
            return instance ? Chart(10) : NodeAction{};
        case Id::Chart7Days:
            return instance ? Chart(20) : NodeAction{};
        case Id::Chart30Days:
            return instance ? Chart(30) : NodeAction{};
        case Id::Chart365Days:
            return instance ? Chart(40) : NodeAction{};
        case Id::ChartDateRange:
            return instance ? Chart(50) : NodeAction{};
        case Id::ShowShipments:
            if (!group || n.id.empty()) return {};
            return Page("test/ShowReport.aspx?groupID=" + E(n.id) + "&op=rtsu");
        case Id::TrackMyOrder:
            if (!instance || !dev) return {};
            return Page("globaladmin/poms/trackmyorder.aspx?op=OrderTracking&deviceid=" + E(*dev) +
                        "&instanceid=" + E(n.id));
        case Id::PlaceNewOrder: {
            // The configured shop URL is used as it is, without encoding or a prefix.
            if (!instance || context.rules.orderShopUrl.empty()) return {};
            NodeAction a;
            a.type = NodeAction::Type::ExternalPage;
            a.address = context.rules.orderShopUrl;
            return a;
        }
        case Id::CtmInput:
            // A group is addressed by its own id, a metric by its device id and instance id.
            if (group)
                return n.id.empty() ? NodeAction{}
                                    : Page(
                                          "Apps/StoreDelivery/Legacy/RouteManagement.aspx?op="
                                          "RouteException&groupid=" +
                                          E(n.id));
            if (!instance || !dev) return {};
            return Page(
                "Apps/StoreDelivery/Legacy/RouteManagement.aspx?op=RouteException&deviceid=" +
                E(*dev) + "&instanceid=" + E(n.id));
        case Id::CtmReports:
            if (group) {
                // CTM:CUSTOMER is sent as the perspective "customer" and CTM:DC as the type
                // itself. Other groups fall back to the legacy report for the group id.
                if (n.groupType == "CTM:CUSTOMER" || n.groupType == "CTM:DC")
                    return Page("Reports/ReportRemoteConnect.aspx?folderId=CTM&perspective=" +
                                E(n.groupType == "CTM:CUSTOMER" ? "customer" : n.groupType));
                return n.id.empty()
                           ? NodeAction{}
                           : Page("Apps/Connectors/Legacy/ShowReport.aspx?groupID=" + E(n.id));
            }
            // An object or metric is reported by its device id and object name.
            if ((!object && !instance) || !dev) return {};
            return Page("Apps/Connectors/Legacy/ShowReport.aspx?deviceid=" + E(*dev) +
                        "&object=" + E(ObjectName(chain)));
        case Id::CtmDashboard:
            if (!group) return {};
            return Page("Reports/ReportRemoteConnect.aspx?perspective=" + E(n.groupType) +
                        "&fileId=CTMDashboard");
        case Id::NoTagFound:
            // A shipment tag uses its own id as the shipment id; a group with an id uses it as the
            // site id.
            if (IsShipmentTag(n))
                return Page("/Applications/DCDelivery/DistributionCenter.aspx?shipmentId=" +
                            E(n.id) + "&notag=true");
            if (group && !n.id.empty())
                return Page("/Applications/DCDelivery/DistributionCenter.aspx?siteId=" + E(n.id) +
                            "&noshipmentortag=true&serial=0000000000");
            return {};
        case Id::ViewShipmentReport:
            if (!IsShipmentTag(n)) return {};
            return Page("/WebTorvin5/Apps/SupplierDelivery/ShipmentReport/Report.aspx?shipmentId=" +
                        E(n.id) + "&perspective=");
        case Id::ViewDeliveryLoadMap:
            if (!device || !dev) return {};
            return Page("/WebTorvin5/StoreDelivery/PalletRegistration/LoadMap?deviceId=" + E(*dev));
        case Id::BrowseShipments:
            // A group is browsed by its own id, a device by its device id; any other node gets
            // nothing.
            if (group && !n.id.empty())
                return Page("/WebTorvin5/SupplierDelivery/Shipments/BrowseForGroup/" + E(n.id));
            if (device && dev)
                return Page("/WebTorvin5/SupplierDelivery/Shipments/BrowseForDevice/" + E(*dev));
            return {};
        case Id::NewRealtimeShipment:
            if (group && !n.id.empty())
                return Page("/WebTorvin5/SupplierDelivery/ShipmentEditor/NewRealtime?groupId=" +
                            E(n.id));
            if (device && dev)
                return Page("/WebTorvin5/SupplierDelivery/ShipmentEditor/NewRealtime?deviceId=" +
                            E(*dev));
            return {};
        case Id::RouteDeliveryEditor:
            if (!device || !dev) return {};
            return Page("/WebTorvin5/StoreDelivery/DeliveryEditor/DeliveryEditor?routeDeviceId=" +
                        E(*dev));
        case Id::TrailerDeliveryEditor:
            if (!device || !dev) return {};
            return Page("/WebTorvin5/StoreDelivery/DeliveryEditor/DeliveryEditor?deviceId=" +
                        E(*dev));
    }
    // Reached only for an id value outside the listed cases.
    return {};
}

NodeAction DoubleClickAction(const NodeChain& chain, const MenuContext& context) {
    // Only metrics respond to a double-click. A shipment tag opens its report; any other metric
    // opens the chart for span 0, as Today does.
    if (chain.node.kind != NodeKind::Instance) return {};
    if (IsShipmentTag(chain.node)) return ActionFor(Id::ViewShipmentReport, chain, context);
    return Chart(0);
}

// Joins the whole path, group included, with " / "; an empty path gives an empty string. Example:
// {"North", "Dock 4"} gives "North / Dock 4".
std::string NodePathText(const NodeChain& chain) {
    std::string s;
    for (std::size_t i = 0; i < chain.path.size(); ++i) {
        if (i > 0) s += " / ";
        s += chain.path[i];
    }
    return s;
}

// A single & marks the next character as the access key and is dropped; && stands for a literal &.
// Examples: "T&oday" gives "Today", "A&&B" gives "A&B", and a trailing "&" is dropped.
std::string MenuTextWithoutAccessKey(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') out += '&';
            ++i;
            if (i < text.size() && text[i] != '&') out += text[i];
            continue;
        }
        out += text[i];
    }
    return out;
}

const NodeMenuItem* FindMenuItem(const std::vector<NodeMenuItem>& items, std::string_view name) {
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // The name is trimmed of spaces at both ends; an empty or all-space name finds nothing.
    if (name.empty()) return nullptr;
    // An all-digit name is compared with the numeric item id, any other with the item text without
    // access keys, ignoring case, so "today" finds "T&oday". The first match is returned whether
    // the item is enabled, greyed or removed.
    const bool digits =
        std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    for (const NodeMenuItem& i : items) {
        if (digits ? std::to_string(static_cast<std::int32_t>(i.id)) == name
                   : EqualsNoCase(MenuTextWithoutAccessKey(i.text), name))
            return &i;
    }
    return nullptr;
}

// Maps a short verb to the item for a device, object or metric; any other kind or verb gives
// Id::None. For a metric, "oos" and "in-service" both give the single InstanceService toggle, and
// ActionFor picks its command from outOfService.
NodeCommandId ItemForVerb(std::string_view verb, NodeKind kind) {
    // k indexes the tables below: 0 for a device, 1 for an object, 2 for a metric.
    const int k = kind == NodeKind::Device     ? 0
                  : kind == NodeKind::Object   ? 1
                  : kind == NodeKind::Instance ? 2
                                               : -1;
    if (k < 0) return Id::None;
    static const Id ack[] = {Id::AckDeviceAlarms, Id::AckObjectAlarms, Id::AckInstanceAlarm};
    static const Id oos[] = {Id::DisableDevice, Id::DisableObject, Id::InstanceService};
    static const Id ins[] = {Id::EnableDevice, Id::EnableObject, Id::InstanceService};
    static const Id del[] = {Id::DeleteDeviceInactive, Id::DeleteObjectInactive,
                             Id::DeleteInstanceInactive};
    if (verb == "ack") return ack[k];
    if (verb == "oos") return oos[k];
    if (verb == "in-service") return ins[k];
    if (verb == "delete-inactive") return del[k];
    return Id::None;
}

}  // namespace torvin
