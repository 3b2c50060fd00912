// Alert sounds and desktop notifications on Qt: small interfaces with a Qt implementation, so
// the main frame can be tested with recording fakes.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace torvin {

class ISoundPlayer {
  public:
    virtual ~ISoundPlayer() = default;
    // Plays an alert sound file by its bare name; a file that cannot be found plays nothing.
    virtual void Play(const QString& fileName) = 0;
};

// Where an alert sound is found: the current folder first, then `dataDirs` in order (each may
// hold the file itself or a "sounds" folder). Names with a path in them are refused: the name
// comes from a fixed table and must not reach beyond those folders. Empty when not found.
QString FindSoundFile(const QString& fileName, const QStringList& dataDirs);
// The program's data folders: beside the executable, then the installed share folder.
QStringList ProgramDataDirs();

std::unique_ptr<ISoundPlayer> MakeQtSoundPlayer(QObject* parent);

class IDesktopNotifier {
  public:
    virtual ~IDesktopNotifier() = default;
    // Shows `body` under `title`; a later call replaces the earlier notification rather than
    // stacking another one. critical: stays until dismissed.
    virtual void Notify(const QString& title, const QString& body, bool critical) = 0;
    // `handler` runs (on the UI thread) when the user clicks the notification shown last.
    virtual void OnActivated(std::function<void()> handler) = 0;
};

// Where notifications go without the freedesktop service: the tray balloon, and how a click on
// it is heard (`onClicked` takes the handler to call).
struct NotificationFallback {
    std::function<void(const QString& title, const QString& body)> show;
    std::function<void(std::function<void()> handler)> onClicked;
};

// The freedesktop notification service when the session bus offers it, else `fallback`.
std::unique_ptr<IDesktopNotifier> MakeDesktopNotifier(QObject* parent,
                                                      NotificationFallback fallback);

}  // namespace torvin
