/*
 * Builds and runs the tree items' commands on the UI thread. ChainOf walks from an item up through
 * the tree model to collect the item, its group, device and object, and the display path. The menu
 * builder, Trigger, Activate and AcknowledgeSeveral all pass that chain and the user's MenuContext
 * to BuildNodeMenu and ActionFor; Run then carries out the resulting action. A queued action first
 * passes through the confirmation questions and reaches the connection control only after every
 * Yes, emitting commandQueued with the returned token. Results appear as timed messages in the
 * tree window's status line.
 */
#include "gui/commands/node_command_controller.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QStatusBar>
#include <QTreeView>
#include <algorithm>

#include "connection/commands/provider_pages.h"
#include "gui/commands/confirmation.h"
#include "gui/text.h"
#include "gui/tree/torvin_dialog.h"
#include "gui/tree/tree_item_model.h"

namespace torvin {

namespace {

// Message texts come with Windows line breaks.
QString BoxText(const std::string& s) {
    QString t = Text(s);
    // Only CR LF pairs are replaced; a lone CR or LF stays as it is.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}

// An item's text without its access key marker, for the status line.
QString Plain(const std::string& text) {
    QString t = Text(text);
    // Every '&' is dropped, so "&Ack Alarms" becomes "Ack Alarms".
    t.remove(QLatin1Char('&'));
    return t;
}

// The name a path shows for a node: objects by their description when they have one,
// metrics by their description.
std::string PathName(const TreeItemDetails& d) {
    // An object without a description falls back to its name; an instance uses its description
    // even when that is empty; every other kind uses its name.
    if (d.kind == NodeKind::Object) return d.description.empty() ? d.name : d.description;
    if (d.kind == NodeKind::Instance) return d.description;
    return d.name;
}

}  // namespace

NodeChain ChainOf(const CTreeItemModel& model, NodeKey key) {
    NodeChain chain;
    QModelIndex at = model.IndexOf(key);
    // A key the model does not know, or a placeholder row, yields the empty chain, whose node kind
    // is None.
    if (!at.isValid() || model.data(at, CTreeItemModel::PlaceholderRole).toBool()) return chain;
    bool first = true;
    // Walks upward. The first details are the node itself, and each row also fills the group,
    // device or object slot of its kind. Names are prepended, so the path reads from the root
    // down.
    for (; at.isValid(); at = model.parent(at)) {
        const std::optional<PackedDetails> packed = model.DetailsAt(at);
        // A row without details ends the walk, so the path then starts below that row.
        if (!packed) break;
        const TreeItemDetails unpacked = packed->Unpack();
        const TreeItemDetails* d = &unpacked;
        if (first) chain.node = *d;
        first = false;
        switch (d->kind) {
            case NodeKind::Group:
                chain.group = *d;
                break;
            case NodeKind::Device:
                chain.device = *d;
                break;
            case NodeKind::Object:
                chain.object = *d;
                break;
            default:
                break;
        }
        chain.path.insert(chain.path.begin(), PathName(*d));
    }
    return chain;
}

CNodeCommandController::CNodeCommandController(CTorvinDialog& tree, IConfirmation& confirmation,
                                               IUrlOpener& opener, QObject* parent)
    : QObject(parent), tree_(tree), confirmation_(confirmation), opener_(opener) {}

void CNodeCommandController::SetWindowAvailable(ConnectionCommand command, bool available) {
    // Commands in missingWindows_ are refused by CanRun, so removing one enables the items that
    // queue it.
    if (available)
        missingWindows_.erase(command);
    else
        missingWindows_.insert(command);
}

MenuContext CNodeCommandController::Context() const {
    // Without a connection control, the rules see a default-constructed context.
    return control_ ? control_->MenuFacts() : MenuContext{};
}

bool CNodeCommandController::CanRun(const NodeAction& action) const {
    // Chart actions need the openChart callback; queued commands need a control and a window not
    // marked missing; page, copy-path and any other types always pass.
    switch (action.type) {
        case NodeAction::Type::None:
            return false;
        case NodeAction::Type::Chart:
            return static_cast<bool>(openChart);
        case NodeAction::Type::Queue:
            return control_ && !missingWindows_.count(action.command);
        default:
            return true;
    }
}

QMenu* CNodeCommandController::BuildMenu(NodeKey key, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setToolTipsVisible(true);
    const std::vector<NodeKey> selected = tree_.SelectedKeys();
    // The selection menu replaces the item's own menu only when several items are selected and the
    // clicked one is among them; a right click outside the selection gets that item's menu.
    if (selected.size() > 1 && std::find(selected.begin(), selected.end(), key) != selected.end()) {
        QAction* ack = menu->addAction(
            QStringLiteral("&Ack Alarms of %1 Selected Items").arg(selected.size()));
        ack->setObjectName(QStringLiteral("ackSelected"));
        connect(ack, &QAction::triggered, this, [this, selected] { AcknowledgeSeveral(selected); });
        menu->addSeparator();
        QAction* copy = menu->addAction(QStringLiteral("Copy &Paths"));
        // The object name carries the CopyPath id's number, as in the single-item menu.
        copy->setObjectName(QString::number(static_cast<int>(NodeCommandId::CopyPath)));
        connect(copy, &QAction::triggered, this, [this, selected] {
            Status(QStringLiteral("Copied %1 paths.").arg(tree_.CopyPaths(selected)));
        });
        return menu;
    }

    const NodeChain chain = ChainOf(tree_.Model(), key);
    // An unknown or placeholder key gives an empty menu, which ShowMenu discards.
    if (chain.node.kind == NodeKind::None) return menu;
    const MenuContext context = Context();
    for (const NodeMenuItem& item : BuildNodeMenu(chain, context)) {
        // Removed items are not shown. Disabled ones show their reason as a tooltip, and items the
        // rules allow but CanRun refuses show a version note.
        if (item.removed) continue;
        // A separator sets the copy-path item apart from the commands above it.
        if (item.id == NodeCommandId::CopyPath) menu->addSeparator();
        QAction* action = menu->addAction(Text(item.text));
        action->setObjectName(QString::number(static_cast<int>(item.id)));
        const NodeAction what = ActionFor(item.id, chain, context);
        const bool runnable = CanRun(what);
        action->setEnabled(item.enabled && runnable);
        if (!item.enabled)
            action->setToolTip(Text(item.reason));
        else if (!runnable)
            action->setToolTip(QStringLiteral("Not available in this version."));
        const NodeCommandId id = item.id;
        // Only the id and key are captured; Trigger rebuilds the chain and the rules when the
        // action fires.
        connect(action, &QAction::triggered, this, [this, id, key] { Trigger(id, key); });
    }
    return menu;
}

void CNodeCommandController::ShowMenu(NodeKey key, const QPoint& globalPos) {
    QMenu* menu = BuildMenu(key, &tree_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu was never shown, so WA_DeleteOnClose would not delete it: it is deleted here.
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(globalPos);
}

void CNodeCommandController::Trigger(NodeCommandId id, NodeKey key) {
    const NodeChain chain = ChainOf(tree_.Model(), key);
    // The item may have left the tree between opening the menu and the click.
    if (chain.node.kind == NodeKind::None) return Status(QStringLiteral("The item is gone."));
    const MenuContext context = Context();
    // The tree may have changed since the menu opened: the rules are asked again.
    const std::vector<NodeMenuItem> items = BuildNodeMenu(chain, context);
    const auto item = std::find_if(items.begin(), items.end(),
                                   [id](const NodeMenuItem& i) { return i.id == id; });
    // An id missing from the rebuilt menu, or now removed or disabled, is refused with the item's
    // reason when it has one, and with a general text otherwise.
    if (item == items.end() || item->removed || !item->enabled) {
        const std::string why = item == items.end() ? std::string() : item->reason;
        return Status(why.empty() ? QStringLiteral("This command is not available here.")
                                  : Text(why));
    }
    const NodeAction action = ActionFor(id, chain, context);
    if (!CanRun(action)) return Status(QStringLiteral("Not available in this version."));
    // The label is the item's text without access-key markers, as used in the status lines.
    Run(Plain(item->text), chain, action, key);
}

void CNodeCommandController::Run(const QString& label, const NodeChain& chain,
                                 const NodeAction& action, NodeKey key) {
    switch (action.type) {
        case NodeAction::Type::None:
            return;
        case NodeAction::Type::Queue: {
            std::vector<QString> texts;
            for (const std::string& t : action.confirmations) texts.push_back(BoxText(t));
            const ConnectionCommand command = action.command;
            // The confirmation callback may run after this controller is gone; the QPointer is
            // then null and the callback does nothing.
            QPointer<CNodeCommandController> self(this);
            AskInTurn(confirmation_, &tree_, std::move(texts),
                      [self, command, key, chain, label](bool yes) {
                          if (!self) return;
                          if (!yes) return self->Status(QStringLiteral("Cancelled: nothing sent."));
                          self->QueueFor(command, key, chain, label);
                      });
            return;
        }
        case NodeAction::Type::Page: {
            // Provider pages go through the sign-in address (OpenPage); external pages go straight
            // to the URL opener.
            if (!OpenPage(action.address))
                return Status(QStringLiteral("The page could not be opened."));
            return Status(QStringLiteral("Opened in the browser: %1").arg(label));
        }
        case NodeAction::Type::ExternalPage:
            if (!opener_.OpenUrl(action.address))
                return Status(QStringLiteral("The page could not be opened."));
            return Status(QStringLiteral("Opened in the browser: %1").arg(label));
        case NodeAction::Type::Chart:
            // Without openChart, nothing happens here; CanRun has already refused such an action
            // on both of its callers' paths.
            if (openChart) openChart(key, action.chartSpan);
            return;
        case NodeAction::Type::CopyPath:
            // The copied text is also echoed in the status line.
            QGuiApplication::clipboard()->setText(Text(action.text));
            return Status(QStringLiteral("Copied: %1").arg(Text(action.text)));
    }
}

void CNodeCommandController::QueueFor(ConnectionCommand command, NodeKey key,
                                      const NodeChain& chain, const QString& label) {
    // Without a control, the command is dropped with no status and no signal.
    if (!control_) return;
    const CommandToken token = control_->Queue(command, key);
    // The status line reads "Sent: <label> for <path>" as soon as the command is queued.
    Status(QStringLiteral("Sent: %1 for %2").arg(label, Text(NodePathText(chain))));
    Q_EMIT commandQueued(command, key, token);
}

void CNodeCommandController::Activate(NodeKey key) {
    const NodeChain chain = ChainOf(tree_.Model(), key);
    if (chain.node.kind == NodeKind::None) return;
    const NodeAction action = DoubleClickAction(chain, Context());
    if (action.type == NodeAction::Type::None) return;  // groups, devices, objects expand
    if (!CanRun(action))
        return Status(QStringLiteral("The chart window is not available in this version."));
    // No label is passed because a double click has no menu text.
    Run(QString(), chain, action, key);
}

void CNodeCommandController::AcknowledgeSeveral(const std::vector<NodeKey>& keys) {
    const MenuContext context = Context();
    std::vector<NodeChain> chains;
    std::vector<std::pair<NodeKey, ConnectionCommand>> todo;
    int refused = 0;
    // Each key is checked the way its own menu would check it. A kind with no ack item is skipped
    // without counting. An ack item that is missing, removed, disabled or not a queued command
    // counts as refused.
    for (NodeKey k : keys) {
        NodeChain chain = ChainOf(tree_.Model(), k);
        const NodeCommandId id = ItemForVerb("ack", chain.node.kind);
        if (id == NodeCommandId::None) continue;
        const std::vector<NodeMenuItem> items = BuildNodeMenu(chain, context);
        const auto it = std::find_if(items.begin(), items.end(),
                                     [id](const NodeMenuItem& i) { return i.id == id; });
        const NodeAction action = ActionFor(id, chain, context);
        if (it == items.end() || it->removed || !it->enabled ||
            action.type != NodeAction::Type::Queue) {
            ++refused;
            continue;
        }
        todo.emplace_back(k, action.command);
        chains.push_back(std::move(chain));
    }
    if (todo.empty())
        return Status(QStringLiteral("None of the selected items can be acknowledged."));
    QString text = BoxText(MultiAckConfirmationText(chains));
    // For example, 4 checked keys of which 3 pass and 1 is refused give a question listing 3 items
    // plus the singular note; 2 refused would give "2 selected items … are left out".
    if (refused > 0)
        text += refused == 1 ? QStringLiteral(
                                   "\n\nOne selected item without an alarm or the right "
                                   "to acknowledge it is left out.")
                             : QStringLiteral(
                                   "\n\n%1 selected items without alarms or the right "
                                   "to acknowledge them are left out.")
                                   .arg(refused);
    QPointer<CNodeCommandController> self(this);
    // One question covers all items. On Yes, each is queued in order with its own status line, and
    // the final count line replaces them.
    confirmation_.Ask(&tree_, text, [self, todo, chains](bool yes) {
        if (!self) return;
        if (!yes) return self->Status(QStringLiteral("Cancelled: nothing sent."));
        for (std::size_t i = 0; i < todo.size(); ++i)
            self->QueueFor(todo[i].second, todo[i].first, chains[i], QStringLiteral("Ack Alarms"));
        self->Status(QStringLiteral("Sent: Ack Alarms for %1 items").arg(todo.size()));
    });
}

bool CNodeCommandController::OpenPage(const std::string& path) {
    if (!control_) return false;
    // Fails without a control; otherwise the path, the sign-in data and the context's rules go to
    // OpenProviderPage with the URL opener.
    return OpenProviderPage(path, control_->SignIn(), Context().rules, opener_);
}

void CNodeCommandController::Status(const QString& text) {
    // Each message replaces the previous one and clears after kStatusMs milliseconds (15 s).
    tree_.statusBar()->showMessage(text, kStatusMs);
}

}  // namespace torvin
