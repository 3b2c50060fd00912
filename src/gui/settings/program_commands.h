// The program's own commands of the menus (UI thread): the about box, the update check and its
// notice, the debug log and printing the tree. The main frame wires the menus to them.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "app/config_spid.h"
#include "gui/settings/update_service.h"
#include "platform/settings_store.h"

class QWidget;

namespace torvin {

class CAboutBox;
class CDebugLogWindow;
class IPrintPreview;
class IUrlOpener;

struct ProgramCommandsContext {
    CRegistryKey settings;         // the per-user settings key
    std::string configSpidPath;    // config.spid to read (empty: the usual places)
    std::string programVersion;    // the running version the update check compares with
    QWidget* window = nullptr;     // the tree window: the notices' parent (required)
    IUrlOpener* opener = nullptr;  // where a newer version's address opens (required)
    // Where "&Print..." shows the pages (optional: Qt's print preview over `window`).
    IPrintPreview* printPreview = nullptr;
    // The lines to print: the tree as the window shows it now (required).
    std::function<QStringList()> printLines;
    // A line in the tree window's status line.
    std::function<void(const QString&)> tell;
};

class CProgramCommands : public QObject {
    Q_OBJECT
  public:
    explicit CProgramCommands(ProgramCommandsContext context, QObject* parent = nullptr);
    ~CProgramCommands() override;

    // "&About": the about box from config.spid (raised when open).
    void ShowAbout();
    QWidget* AboutBox() const;
    // "Check for Updates" and the thread's daily check; what a check found (a box that does
    // not block).
    void CheckForUpdates();
    void AutomaticUpdateCheck();
    void ShowUpdateNotice(const UpdateNotice& notice);
    CUpdateService& Updates() { return *updates_; }
    // "&Print...": the tree as the window shows it.
    void Print();
    // "&Debug": the trace lines in a window of their own.
    void ShowDebugLog();
    QWidget* DebugLog() const;
    // config.spid as the about box and "E-mail Support" read it.
    bool ReadConfig(ConfigRecord& config) const;
    // Quit: no window opens any more, and an update check under way ends at once.
    void Quit();

  private:
    ProgramCommandsContext context_;
    QPointer<CAboutBox> about_;
    QPointer<CDebugLogWindow> debugLog_;
    CUpdateService* updates_ = nullptr;
    std::unique_ptr<IPrintPreview> ownPrintPreview_;
    bool quitting_ = false;
};

}  // namespace torvin
