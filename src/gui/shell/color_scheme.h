// The desktop's light or dark colour scheme, and the palette that follows it. The desktop says
// which it prefers through the settings portal (org.freedesktop.appearance color-scheme); a
// GTK theme named ":dark" and TORVIN_COLOR_SCHEME=light|dark (for a run or a screenshot) say
// so too. Where the platform already gives a palette of the preferred kind it is kept.
#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QPalette>
#include <QString>
#include <cstdint>

class QApplication;

namespace torvin {

enum class ColorScheme { Unknown, Light, Dark };

// TORVIN_COLOR_SCHEME first, then GTK_THEME; Unknown when neither says.
ColorScheme SchemeFromEnvironment(const QString& torvinScheme, const QString& gtkTheme);
// The portal's value: 1 prefers dark, 2 prefers light, 0 (or anything else) has no preference.
ColorScheme SchemeFromPortal(std::uint32_t value);
// Whether a palette draws light text on a dark window.
bool IsDarkPalette(const QPalette& palette);
// Our palette of each scheme (Fusion's roles, with the contrast the tree's icons need).
QPalette PaletteFor(ColorScheme scheme);

// Applies the preferred scheme at start and whenever the portal says it changed.
class CColorSchemeFollower : public QObject {
    Q_OBJECT
  public:
    explicit CColorSchemeFollower(QApplication& app);
    ColorScheme Current() const { return current_; }
    // Applies `scheme` now (Unknown keeps the platform's own palette).
    void Apply(ColorScheme scheme);

  Q_SIGNALS:
    void schemeChanged(torvin::ColorScheme scheme);

  private Q_SLOTS:
    void OnPortalSettingChanged(const QString& group, const QString& key,
                                const QDBusVariant& value);

  private:
    ColorScheme AskPortal() const;

    QApplication& app_;
    QPalette platformPalette_;
    QString platformStyle_;
    ColorScheme current_ = ColorScheme::Unknown;
    bool fromEnvironment_ = false;
};

}  // namespace torvin
