/*
 * Keeps the open chart windows and threshold editors in maps by instance key and routes the host's
 * callbacks to them. OpenWindow builds a window from a copy of the shared services plus a
 * sticky-note path closure. It then registers the key with the host through replyKey_ and with the
 * connection control before showing the window and starting its first request. Every way a window
 * closes (its closed signal, OnCloseChart or CloseAll) ends in Forget, which undoes both
 * registrations once per key. The map entries are QPointers that turn null when their object is
 * deleted, so Window can return null even for a key still in the map.
 */
#include "gui/chart/chart_windows.h"

#include "chart/chart_time.h"
#include "common/trace.h"
#include "connection/commands/user_commands.h"
#include "gui/chart/chart_dialogs.h"
#include "gui/commands/node_command_controller.h"
#include "gui/text.h"
#include "gui/tree/torvin_dialog.h"

namespace torvin {

namespace {

// What the tree shows of a metric, as the chart's instance until the server's copy arrives.
ChartInstance InstanceOf(const NodeChain& chain) {
    ChartInstance c;
    c.id = chain.node.id;
    c.instanceId = chain.node.instanceId;
    c.dataType = chain.node.dataType;
    // Joins the tree path with " | ": {"Site", "Freezer", "Temp"} gives "Site | Freezer | Temp".
    for (const std::string& part : chain.path) c.title += (c.title.empty() ? "" : " | ") + part;
    return c;
}

}  // namespace

CChartWindows::CChartWindows(CTorvinDialog& tree,
                             std::function<void(const std::string&, bool)> replyKey,
                             ChartWindowServices services, std::function<void(const QString&)> tell,
                             QObject* parent)
    : QObject(parent),
      tree_(tree),
      replyKey_(std::move(replyKey)),
      services_(std::move(services)),
      tell_(std::move(tell)) {}

CChartWindows::~CChartWindows() {
    // Closed windows delete themselves later; without an event loop to come, now.
    auto windows = windows_;
    CloseAll();
    // Windows already deleted appear as null QPointers, and deleting a null pointer does nothing.
    for (auto& [key, w] : windows) delete w.data();
}

void CChartWindows::SetControl(IConnectionControl* control) {
    services_.control = control;
}

CTorvinChartDialog* CChartWindows::Window(const std::string& key) const {
    const auto it = windows_.find(key);
    return it == windows_.end() ? nullptr : it->second.data();
}

CThresholdEditorDialog* CChartWindows::ThresholdEditor(const std::string& key) const {
    const auto it = editors_.find(key);
    return it == editors_.end() ? nullptr : it->second.data();
}

bool CChartWindows::Open(NodeKey node, std::int32_t span) {
    const NodeChain chain = ChainOf(tree_.Model(), node);
    // Only instance items with an id can be charted.
    if (chain.node.kind != NodeKind::Instance || chain.node.id.empty()) return false;
    const bool range = span == kPeriodDateRange;
    // Span code 50 opens the chart of today first; every other code is passed through as the
    // period.
    CTorvinChartDialog* w = OpenWindow(InstanceOf(chain), node, range ? kPeriodToday : span, 0);
    // The date range is asked for over the chart of today.
    if (w && range) w->OpenDateRange();
    return w != nullptr;
}

CTorvinChartDialog* CChartWindows::OpenWindow(ChartInstance instance, NodeKey node,
                                              ChartPeriod period, std::int32_t offset) {
    const std::string key = instance.id;
    // The instance id is the key, so opening the same instance again only restores and raises its
    // window.
    if (CTorvinChartDialog* open = Window(key)) {
        if (open->isMinimized()) open->showNormal();
        open->raise();
        open->activateWindow();
        return open;
    }
    // Without a connection control no window is created; Open then returns false.
    if (!services_.control) return nullptr;
    ChartWindowServices services = services_;
    // Looks the node up again each time it runs, so the path follows the tree and the control's
    // menu facts as they are at that moment. It is empty when the node is no longer an instance or
    // the action is not a page.
    services.stickyNotePath = [this, node] {
        const NodeChain chain = ChainOf(tree_.Model(), node);
        if (chain.node.kind != NodeKind::Instance) return std::string();
        const MenuContext context =
            services_.control ? services_.control->MenuFacts() : MenuContext{};
        const NodeAction a = ActionFor(NodeCommandId::CreateInstanceStickyNote, chain, context);
        return a.type == NodeAction::Type::Page ? a.address : std::string();
    };
    auto* w = new CTorvinChartDialog(std::move(instance), node, services);
    // Closing a chart window then plays no part in Qt's quit-on-last-window-closed rule.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    windows_[key] = w;
    // The window's closed signal carries its own key, which Forget then removes.
    connect(w, &CTorvinChartDialog::closed, this, [this](const std::string& k) { Forget(k); });
    // Replies find the window from now on; then the data are asked for.
    replyKey_(key, true);
    services_.control->RegisterChartWindow(key);
    w->show();
    // Start runs after show and queues the first history request of the window.
    w->Start(period, offset);
    Q_EMIT windowOpened(key);
    return w;
}

void CChartWindows::Forget(const std::string& key) {
    // erase returns 0 for a key already forgotten, so each key is unregistered only once, even
    // when both close() and OnCloseChart lead here.
    if (windows_.erase(key) == 0) return;
    replyKey_(key, false);
    if (services_.control) services_.control->UnregisterChartWindow(key);
}

void CChartWindows::CloseAll() {
    // A copy, because close() emits closed and Forget then erases from windows_ during the loop.
    auto windows = windows_;
    for (auto& [key, w] : windows)
        if (w) w->close();
    // Forget is idempotent: this catches keys whose window was already null or did not emit
    // closed.
    for (auto& [key, w] : windows) Forget(key);
    for (auto& [key, e] : editors_)
        if (e) e->reject();
    editors_.clear();
}

void CChartWindows::ReloadNotesOf(NodeKey node) {
    for (auto& [key, w] : windows_)
        if (w && w->Node() == node) w->Reload(true);
}

void CChartWindows::OnReloadChart(const std::string& key) {
    // Not forced: the window takes its auto-refresh path.
    if (CTorvinChartDialog* w = Window(key)) w->Reload(false);
}

void CChartWindows::OnCloseChart(const std::string& key) {
    if (CTorvinChartDialog* w = Window(key)) w->close();
    // Runs even when no window is open for the key, in which case erase finds nothing and Forget
    // returns at once.
    Forget(key);
}

void CChartWindows::OnChartReply(std::shared_ptr<const ChartReply> reply) {
    if (!reply) return;
    // Replies for keys without an open window are dropped.
    if (CTorvinChartDialog* w = Window(reply->key)) w->UpdateChart(*reply);
}

void CChartWindows::OnOpenChart(const std::string& key, NodeKey node, const std::string& day) {
    // The chart of an event: the day it began, as a one-day chart.
    ChartInstance instance;
    const NodeChain chain = ChainOf(tree_.Model(), node);
    // The tree's details are used only when the node really is the instance with this key;
    // otherwise the bare key serves as the title.
    if (chain.node.kind == NodeKind::Instance && chain.node.id == key) instance = InstanceOf(chain);
    instance.id = key;
    if (instance.title.empty()) instance.title = key;
    const LocalTime& lt = SystemLocalTime();
    std::int32_t offset = 0;
    if (const auto t = ReadDateText(day, lt)) {
        const std::time_t today = lt.Midnight(lt.Now());
        // Whole days back from today, rounded by adding half a day. For a day three days ago:
        // (259200 + 43200) / 86400 = 3, so the offset is -3. A span containing a 23-hour day still
        // rounds to the right count. Days in the future clamp to 0, and a day that cannot be read
        // leaves the offset at 0.
        offset = static_cast<std::int32_t>(
            std::min<std::int64_t>(0, -((today - lt.Midnight(*t) + 43200) / 86400)));
    }
    CTorvinChartDialog* w = Window(key);
    if (w) {
        // An open window is restarted on that day instead of opening a second one.
        w->Start(kPeriodToday, offset);
        w->raise();
        return;
    }
    OpenWindow(std::move(instance), node, kPeriodToday, offset);
}

void CChartWindows::OnThresholdEditor(NodeKey node, const std::string& instanceKey,
                                      const std::string& reply) {
    // One editor per instance key; asking again only raises it.
    if (CThresholdEditorDialog* open = ThresholdEditor(instanceKey)) {
        open->raise();
        open->activateWindow();
        return;
    }
    // The reply is parsed into a throwaway model only to get the thresholds that fill the editor's
    // first fields.
    ChartModel scratch(ChartInstance{});
    scratch.ParseThreshold(reply);
    const ThresholdEditorFields start = ThresholdEditorStart(&scratch.instance.thresholds);
    const NodeChain chain = ChainOf(tree_.Model(), node);
    QString name = Text(chain.node.description.empty() ? chain.node.name : chain.node.description);
    // The name falls back from the description to the node's name and then to the key.
    if (name.isEmpty()) name = Text(instanceKey);
    auto* editor = new CThresholdEditorDialog(name, start, &tree_);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editors_[instanceKey] = editor;
    connect(editor, &CThresholdEditorDialog::thresholdsAccepted, this,
            [this, node, instanceKey](const InstanceThresholds& t) {
                // Without a connection control nothing is sent.
                if (!services_.control) return;
                auto param = std::make_shared<ThresholdParam>();
                param->thresholds = t;
                // An open chart of the metric reloads with the new lines.
                if (CTorvinChartDialog* w = Window(instanceKey)) ++w->expectReloads;
                const CommandToken token =
                    services_.control->Queue(ConnectionCommand::SETTHRESHOLD, node, param);
                tell_(QStringLiteral("Sent: Thresholds for %1").arg(Text(instanceKey)));
                Q_EMIT thresholdsSent(instanceKey, token);
            });
    connect(editor, &QObject::destroyed, this,
            [this, instanceKey] { editors_.erase(instanceKey); });
    // open() shows the editor window-modal and returns at once.
    editor->open();
    Q_EMIT thresholdEditorOpened(instanceKey);
}

}  // namespace torvin
