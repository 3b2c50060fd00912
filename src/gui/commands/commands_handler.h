// The user commands on the desktop (UI thread): the command dialog the connection thread asks
// for, what became of every user command (in the tree window's status line; the message boxes
// the connection thread sends itself are not repeated), a caller's callback for the outcome of
// its own command, and the tree window's item activation and context-menu requests.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <unordered_map>
#include <vector>

#include "gui/commands/commands_host_handler.h"

namespace torvin {

class CCommandDialog;
class CTorvinDialog;

class CCommandsHandler : public QObject, public ICommandsHostHandler {
    Q_OBJECT
  public:
    // How long an outcome stays in the status line before the connection's status returns.
    static constexpr int kStatusMs = 15000;
    using FinishedFn = std::function<void(const CommandOutcome&)>;

    // `tree` (its status line, the names of its items) must outlive this.
    explicit CCommandsHandler(CTorvinDialog& tree, QObject* parent = nullptr);
    ~CCommandsHandler() override;

    // Calls `fn` once, on the UI thread, with the final outcome of the command `token`
    // (IConnectionControl::Queue's result): never with WillRetry; for a command that queued
    // another in its place (CommandOutcome::next), with that one's outcome. A token of
    // kNoCommandToken (a merged command) calls nothing.
    void OnFinished(CommandToken token, FinishedFn fn);
    // Quit: the open command dialogs are rejected (their requests cancelled), no new one opens.
    void Quit();
    // The command dialogs showing (tests answer them).
    std::vector<CCommandDialog*> OpenCommandDialogs() const;

    // The status line's text for `outcome` on the item `path` (empty: no item); empty when
    // the outcome needs no line of its own (a dialog's outcome whose command follows).
    static QString OutcomeText(const CommandOutcome& outcome, const QString& path);
    // The item `key` as "Group / Device / Object / Metric"; empty when the tree lacks it.
    QString PathOf(NodeKey key) const;

    // Opens a provider page (a path for the sign-in address); false when it could not. Unset:
    // pages do not open.
    std::function<bool(const std::string& path)> openPage;

    void OnCommandRequest(std::shared_ptr<CCommandRequest> request) override;
    void OnCommandFinished(const CommandOutcome& outcome) override;
    void OnSiteMap(const std::string& deviceId, const SiteMapPairs& pairs) override;

  private:
    void ShowStatus(const QString& text);

    CTorvinDialog& tree_;
    bool quitting_ = false;
    std::vector<QPointer<CCommandDialog>> dialogs_;
    std::unordered_map<CommandToken, std::vector<FinishedFn>> waiting_;
};

}  // namespace torvin
