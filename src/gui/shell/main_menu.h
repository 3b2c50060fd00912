// The main menu of the tree window and the tray's menu: every main-frame command with its
// shortcut in the window (the tray shows no shortcut, none works there), the provider pages,
// and the Utilities menu rebuilt from the application areas of each login.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "connection/login.h"

class QAction;
class QMenu;
class QMenuBar;

namespace torvin {

// What the items do; an item whose command is unset is left out.
struct MainMenuCommands {
    std::function<void()> open, refresh, logout, print, closeWindow, exit, quit;
    std::function<void()> settings, changePassword, debug, checkUpdates, about;
    // What the tree's icons mean (Help menu).
    std::function<void()> iconLegend;
    // The list of every open event (the tray's "Open &Events").
    std::function<void()> openEvents;
    // A provider page item (its number in MainMenuPages()).
    std::function<void(int)> page;
};

class CMainMenu : public QObject {
    Q_OBJECT
  public:
    explicit CMainMenu(MainMenuCommands commands, QObject* parent = nullptr);
    ~CMainMenu() override;

    // The window's menus: File, then what `windowMenus` adds (the window's own View menu),
    // then Settings, Utilities and Help.
    void FillMenuBar(QMenuBar& bar, QWidget& window, const std::function<void()>& windowMenus);
    void FillTrayMenu(QMenu& tray);
    // The areas changed: the Utilities menus (window and tray) are built again.
    void SetApplications(const std::vector<AppEntry>& apps);

    // The window's action of a command by its item text without "&" ("Refresh", "Options").
    QAction* WindowAction(const QString& text) const;
    QMenu* WindowUtilities() const { return windowUtilities_; }
    QMenu* TrayUtilities() const { return trayUtilities_; }
    // "Change Password" may be offered again after a failed change (it always is here).
    void OfferPasswordChange();

  private:
    QAction* Make(const QString& text, const std::function<void()>& f, const QKeySequence& key,
                  QObject* owner);
    void FillUtilities(QMenu& menu);
    void AddPage(QMenu& menu, int id);
    void FillHelp(QMenu& menu);

    MainMenuCommands commands_;
    std::vector<std::string> areas_;
    QMap<QString, QAction*> window_;
    QPointer<QMenu> windowUtilities_;
    QPointer<QMenu> trayUtilities_;
};

}  // namespace torvin
