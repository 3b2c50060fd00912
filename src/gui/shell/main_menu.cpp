/*
 * Builds the window's menu bar and the tray's context menu from a set of command callbacks, where
 * an empty callback leaves its item out. Both menus share the Utilities and Help fillers, which
 * add provider page items looked up by id and send every click to the one page callback with that
 * id. The menu bar's actions are also kept in a map keyed by their text without ampersands, so
 * later calls such as OfferPasswordChange can reach them. SetApplications rebuilds both Utilities
 * menus, so it only reaches menus already filled by FillMenuBar or FillTrayMenu.
 */
#include "gui/shell/main_menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "app/main_menu_items.h"

namespace torvin {

namespace {

// Drops the mnemonic markers, so "&Print..." becomes the key "Print..." in window_.
QString Plain(QString text) {
    return text.remove(QLatin1Char('&'));
}

}  // namespace

CMainMenu::CMainMenu(MainMenuCommands commands, QObject* parent)
    : QObject(parent), commands_(std::move(commands)) {}

CMainMenu::~CMainMenu() = default;

QAction* CMainMenu::Make(const QString& text, const std::function<void()>& f,
                         const QKeySequence& key, QObject* owner) {
    // No callback, no action: the caller skips the item, though the separators around it are still
    // added.
    if (!f) return nullptr;
    auto* a = new QAction(text, owner);
    if (!key.isEmpty()) {
        a->setShortcut(key);
        // The shortcut fires only while the window holding the action is active.
        a->setShortcutContext(Qt::WindowShortcut);
    }
    // The lambda holds its own copy of f, so the action keeps working after the caller's
    // std::function is gone.
    connect(a, &QAction::triggered, this, [f] { f(); });
    return a;
}

QAction* CMainMenu::WindowAction(const QString& text) const {
    // Null for an unknown text, or for a command built without a callback.
    return window_.value(text, nullptr);
}

void CMainMenu::FillMenuBar(QMenuBar& bar, QWidget& window,
                            const std::function<void()>& windowMenus) {
    auto add = [&](QMenu* menu, const QString& text, const std::function<void()>& f,
                   const QKeySequence& key = {}) {
        QAction* a = Make(text, f, key, menu);
        if (!a) return;
        menu->addAction(a);
        // The shortcuts work while the window has the focus.
        if (!key.isEmpty()) window.addAction(a);
        // A second item with the same plain text replaces the earlier entry in the map.
        window_.insert(Plain(text), a);
    };
    QMenu* file = bar.addMenu(QStringLiteral("&File"));
    add(file, QStringLiteral("&Refresh"), commands_.refresh, QKeySequence(Qt::Key_F5));
    add(file, QStringLiteral("&Logout"), commands_.logout, QKeySequence(Qt::Key_F3));
    file->addSeparator();
    add(file, QStringLiteral("&Print..."), commands_.print, QKeySequence(Qt::CTRL | Qt::Key_P));
    file->addSeparator();
    add(file, QStringLiteral("&Close Window"), commands_.closeWindow, QKeySequence(Qt::Key_F4));
    // No Alt+F4 here: the window manager's Alt+F4 closes the window, it does not end the
    // program.
    add(file, QStringLiteral("&Exit"), commands_.exit);
    // With QuitRole, Qt may move Exit into the platform's application menu on desktops that have
    // one.
    if (QAction* exit = WindowAction(QStringLiteral("Exit"))) exit->setMenuRole(QAction::QuitRole);

    // Lets the window insert its own menus between File and Settings.
    if (windowMenus) windowMenus();
    QMenu* settings = bar.addMenu(QStringLiteral("&Settings"));
    add(settings, QStringLiteral("Options"), commands_.settings);
    if (QAction* o = WindowAction(QStringLiteral("Options")))
        o->setMenuRole(QAction::PreferencesRole);
    add(settings, QStringLiteral("Change Password"), commands_.changePassword);
    settings->addSeparator();
    add(settings, QStringLiteral("&Debug"), commands_.debug);

    windowUtilities_ = bar.addMenu(QStringLiteral("&Utilities"));
    FillUtilities(*windowUtilities_);
    QMenu* help = bar.addMenu(QStringLiteral("&Help"));
    FillHelp(*help);
    // FillHelp builds its items without the add lambda, so they are put in the map here, once the
    // menu is full.
    for (QAction* a : help->actions())
        if (!a->isSeparator()) window_.insert(Plain(a->text()), a);
}

void CMainMenu::FillTrayMenu(QMenu& tray) {
    auto add = [&](QMenu* menu, const QString& text, const std::function<void()>& f) {
        if (QAction* a = Make(text, f, {}, menu)) menu->addAction(a);
        // Returns the menu's last action, not necessarily the one just made; on an empty menu it
        // returns null, and then no default action is set.
        return menu->actions().isEmpty() ? nullptr : menu->actions().constLast();
    };
    if (QAction* open = add(&tray, QStringLiteral("&Open"), commands_.open))
        tray.setDefaultAction(open);
    add(&tray, QStringLiteral("&Refresh"), commands_.refresh);
    add(&tray, QStringLiteral("&Logout"), commands_.logout);
    add(&tray, QStringLiteral("&Print..."), commands_.print);
    add(&tray, QStringLiteral("&Close Window"), commands_.closeWindow);
    add(&tray, QStringLiteral("Open &Events"), commands_.openEvents);
    tray.addSeparator();
    add(&tray, QStringLiteral("&Settings"), commands_.settings);
    add(&tray, QStringLiteral("Change Password"), commands_.changePassword);
    add(&tray, QStringLiteral("&Debug"), commands_.debug);
    tray.addSeparator();
    // Kept so SetApplications can refill the tray's Utilities menu later.
    trayUtilities_ = tray.addMenu(QStringLiteral("&Utilities"));
    FillUtilities(*trayUtilities_);
    FillHelp(*tray.addMenu(QStringLiteral("&Help")));
    tray.addSeparator();
    add(&tray, QStringLiteral("&Quit"), commands_.quit);
}

void CMainMenu::AddPage(QMenu& menu, int id) {
    const MainMenuPage* page = FindMainMenuPage(id);
    // An unknown id, or a missing page callback, adds nothing.
    if (!page || !commands_.page) return;
    auto* a = new QAction(QString::fromUtf8(page->text.data(), static_cast<int>(page->text.size())),
                          &menu);
    // The item carries its page id in its data.
    a->setData(id);
    connect(a, &QAction::triggered, this, [this, id] { commands_.page(id); });
    menu.addAction(a);
}

void CMainMenu::FillUtilities(QMenu& menu) {
    // Refilled from scratch on each SetApplications, so repeated calls do not stack items.
    menu.clear();
    const std::vector<int> items = UtilitiesMenu(areas_);
    // The reports lead, the provider's tools follow, then the areas' pages.
    AddPage(menu, items.front());
    for (int id : {32872, 32998, 32978, 32980}) AddPage(menu, id);
    for (std::size_t i = 1; i < items.size(); ++i) {
        // A zero id stands for a separator.
        if (items[i] == 0)
            menu.addSeparator();
        else
            AddPage(menu, items[i]);
    }
}

void CMainMenu::FillHelp(QMenu& menu) {
    for (int id : {32982, 32979, 32986, 32988, 33002}) AddPage(menu, id);
    menu.addSeparator();
    if (QAction* a = Make(QStringLiteral("Icon &Legend"), commands_.iconLegend, {}, &menu))
        menu.addAction(a);
    if (QAction* a = Make(QStringLiteral("Check for Updates"), commands_.checkUpdates, {}, &menu))
        menu.addAction(a);
    if (QAction* a = Make(QStringLiteral("&About"), commands_.about, {}, &menu)) {
        a->setMenuRole(QAction::AboutRole);
        menu.addAction(a);
    }
}

void CMainMenu::SetApplications(const std::vector<AppEntry>& apps) {
    // areas_ is a flat list of alternating names and values; two apps give four strings.
    areas_.clear();
    for (const AppEntry& a : apps) {
        areas_.push_back(a.name);
        areas_.push_back(a.value);
    }
    if (windowUtilities_) FillUtilities(*windowUtilities_);
    if (trayUtilities_) FillUtilities(*trayUtilities_);
}

void CMainMenu::OfferPasswordChange() {
    // Only the menu bar's item is looked up; the tray's Change Password item is left as it is.
    if (QAction* a = WindowAction(QStringLiteral("Change Password"))) a->setEnabled(true);
}

}  // namespace torvin
