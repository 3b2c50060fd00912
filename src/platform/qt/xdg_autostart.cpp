/*
 * Turns autostart on and off by writing or deleting a single desktop entry, torvin.desktop, in the
 * autostart folder under the XDG config home. Whether that file exists is the enabled state, and
 * the file's text comes from AutostartDesktopEntry.
 */
#include "platform/qt/xdg_autostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace torvin {

namespace {

class XdgAutostart : public IAutostart {
  public:
    // An empty folder falls back to the user's generic config location; any other folder is used
    // as given.
    explicit XdgAutostart(QString configHome) : configHome_(std::move(configHome)) {
        if (configHome_.isEmpty())
            configHome_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    }
    bool Enable(const std::string& programPath) override {
        const QString dir = configHome_ + QStringLiteral("/autostart");
        // mkpath also succeeds when the folder already exists.
        if (!QDir().mkpath(dir)) return false;
        // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
        // write leaves any earlier entry untouched.
        QSaveFile file(EntryPath());
        if (!file.open(QIODevice::WriteOnly)) return false;
        const std::string text = AutostartDesktopEntry(programPath);
        file.write(text.data(), static_cast<qint64>(text.size()));
        return file.commit();
    }
    bool Disable() override {
        QFile entry(EntryPath());
        // An entry that is already missing counts as disabled, and the call succeeds.
        return !entry.exists() || entry.remove();
    }
    bool IsEnabled() const override { return QFile::exists(EntryPath()); }
    // Desktop shortcuts of the kind the clean-up removes do not exist here.
    void RemoveLegacyEntries() override {}

  private:
    QString EntryPath() const { return configHome_ + QStringLiteral("/autostart/torvin.desktop"); }
    QString configHome_;
};

}  // namespace

std::unique_ptr<IAutostart> MakeXdgAutostart(const QString& configHome) {
    return std::make_unique<XdgAutostart>(configHome);
}

}  // namespace torvin
