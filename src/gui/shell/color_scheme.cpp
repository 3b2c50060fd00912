/*
 * Decides light or dark and applies it to the whole application. The follower records the platform
 * palette and style when it is built. It reads the preference from TORVIN_COLOR_SCHEME or
 * GTK_THEME, and only when neither names a scheme does it ask the desktop portal over the session
 * D-Bus and subscribe to SettingChanged. Apply keeps the platform palette when it already has the
 * wanted kind, or when nothing was said. Otherwise it switches to Fusion with PaletteFor's
 * palette. It emits schemeChanged only when the resolved scheme differs, and a scheme from the
 * environment holds for the whole run, since no subscription is made then.
 */
#include "gui/shell/color_scheme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStyle>
#include <QStyleFactory>

namespace torvin {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
// A desktop without the portal must not hold up the start.
constexpr int kPortalTimeoutMs = 500;

// The portal wraps the value in one or two variants.
std::uint32_t UnwrapUInt(QVariant v) {
    // At most three layers are unwrapped; a value that is not a number gives 0, which
    // SchemeFromPortal maps to Unknown.
    for (int depth = 0; depth < 3 && v.canConvert<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const std::uint32_t n = v.toUInt(&ok);
    return ok ? n : 0;
}

}  // namespace

// Trimmed and case-insensitive. Examples: ("", "Adwaita:dark") gives Dark, "Adwaita" alone gives
// Unknown, and lastIndexOf makes "a:b:Dark" give Dark.
ColorScheme SchemeFromEnvironment(const QString& torvinScheme, const QString& gtkTheme) {
    const QString t = torvinScheme.trimmed().toLower();
    if (t == QStringLiteral("dark")) return ColorScheme::Dark;
    if (t == QStringLiteral("light")) return ColorScheme::Light;
    // GTK_THEME=Adwaita:dark names the variant after a colon.
    const qsizetype colon = gtkTheme.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const QString variant = gtkTheme.mid(colon + 1).trimmed().toLower();
        if (variant == QStringLiteral("dark")) return ColorScheme::Dark;
        if (variant == QStringLiteral("light")) return ColorScheme::Light;
    }
    return ColorScheme::Unknown;
}

ColorScheme SchemeFromPortal(std::uint32_t value) {
    switch (value) {
        case 1:
            return ColorScheme::Dark;
        case 2:
            return ColorScheme::Light;
        default:
            return ColorScheme::Unknown;
    }
}

bool IsDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

QPalette PaletteFor(ColorScheme scheme) {
    // The style object serves only for its standard palette and is deleted at once; without Fusion
    // a default QPalette is the base.
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    QPalette p = fusion ? fusion->standardPalette() : QPalette();
    delete fusion;
    // A selection white text reads on, and greyed text that still shows, in both schemes.
    const QColor highlight(0x1d, 0x5f, 0xa8);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Light and Unknown both get Fusion's own colours, with only the selection and the disabled
    // text changed.
    if (scheme != ColorScheme::Dark) {
        for (QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
        return p;
    }
    const QColor window(0x2d, 0x30, 0x33), base(0x1e, 0x20, 0x22), text(0xe8, 0xea, 0xed);
    const QColor disabledText(0x80, 0x86, 0x8b);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, QColor(0x3c, 0x40, 0x43));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
    // The bevel shades come from the window colour: lighter(150) is one and a half times as
    // bright, darker(120) a sixth darker.
    p.setColor(QPalette::Light, window.lighter(150));
    p.setColor(QPalette::Midlight, window.lighter(125));
    p.setColor(QPalette::Mid, window.darker(120));
    p.setColor(QPalette::Dark, window.darker(160));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
    p.setColor(QPalette::LinkVisited, QColor(0xc5, 0x8a, 0xf9));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, window.lighter(130));
    return p;
}

// The platform palette and style are taken before any Apply, so Apply can restore them later.
CColorSchemeFollower::CColorSchemeFollower(QApplication& app)
    : QObject(&app),
      app_(app),
      platformPalette_(QApplication::palette()),
      platformStyle_(app.style() ? app.style()->name() : QString()) {
    ColorScheme scheme = SchemeFromEnvironment(qEnvironmentVariable("TORVIN_COLOR_SCHEME"),
                                               qEnvironmentVariable("GTK_THEME"));
    fromEnvironment_ = scheme != ColorScheme::Unknown;
    // The portal is asked and followed only when the environment names no scheme.
    if (!fromEnvironment_) {
        scheme = AskPortal();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected())
            bus.connect(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                        QLatin1String(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                        SLOT(OnPortalSettingChanged(QString, QString, QDBusVariant)));
    }
    // current_ starts as Unknown and Apply always resolves it, so this first Apply emits, though
    // nothing can be connected to the signal yet.
    Apply(scheme);
}

ColorScheme CColorSchemeFollower::AskPortal() const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return ColorScheme::Unknown;
    // A bare call with its own time-out: an interface object would first introspect the
    // portal, and that call has no time-out of ours.
    QDBusMessage read =
        QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                                       QLatin1String(kSettingsInterface), QStringLiteral("Read"));
    read << QLatin1String(kAppearance) << QLatin1String(kColorSchemeKey);
    // Blocks for at most kPortalTimeoutMs; an error reply, a time-out or an empty reply all give
    // Unknown.
    const QDBusMessage reply = bus.call(read, QDBus::Block, kPortalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return ColorScheme::Unknown;
    return SchemeFromPortal(UnwrapUInt(reply.arguments().constFirst()));
}

void CColorSchemeFollower::OnPortalSettingChanged(const QString& group, const QString& key,
                                                  const QDBusVariant& value) {
    // The signal reports every portal setting; only appearance's color-scheme counts here.
    if (group != QLatin1String(kAppearance) || key != QLatin1String(kColorSchemeKey)) return;
    Apply(SchemeFromPortal(UnwrapUInt(value.variant())));
}

void CColorSchemeFollower::Apply(ColorScheme scheme) {
    const bool platformDark = IsDarkPalette(platformPalette_);
    // Example: a platform palette with dark window and light text is kept for Dark or Unknown,
    // while Light switches to Fusion with the light palette.
    if (scheme == ColorScheme::Unknown || (scheme == ColorScheme::Dark) == platformDark) {
        // The platform's palette is already of the wanted kind (or nobody said).
        if (current_ != ColorScheme::Unknown && !platformStyle_.isEmpty())
            QApplication::setStyle(platformStyle_);
        QApplication::setPalette(platformPalette_);
    } else {
        // Fusion draws every control from the palette, so a dark palette reads everywhere.
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(PaletteFor(scheme));
    }
    const ColorScheme before = current_;
    // Unknown resolves to the platform palette's kind, so current_ is never Unknown after Apply.
    current_ = scheme == ColorScheme::Unknown
                   ? (platformDark ? ColorScheme::Dark : ColorScheme::Light)
                   : scheme;
    if (current_ != before) Q_EMIT schemeChanged(current_);
}

}  // namespace torvin
