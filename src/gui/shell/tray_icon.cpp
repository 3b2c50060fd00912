/*
 * Maps connection states and alert tiers to SVG resource names, and wraps QSystemTrayIcon behind
 * ITrayNotifyIcon. The wrapper passes clicks on the icon and on its balloon to handlers the owner
 * sets, remembers the last image name and tip it was given, and keeps one built QIcon per image
 * name for reuse.
 */
#include "gui/shell/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace torvin {

QString TrayImageName(TrayState state) {
    switch (state) {
        case TrayState::NotConnected:
            return QStringLiteral(":/torvin/icons/tray-offline.svg");
        case TrayState::Connected:
            return QStringLiteral(":/torvin/icons/tray-connected.svg");
        case TrayState::LoggedIn:
            break;
    }
    return QStringLiteral(":/torvin/icons/tray-loggedin.svg");
}

// Set 0 picks the "a" image and any other set "b"; e.g. Red with set 1 gives alert-red-b.svg. None
// has no alert image and falls back to the plain logged-in one.
QString AlertImageName(AlertTier tier, int set) {
    const char* colour = "green";
    switch (tier) {
        case AlertTier::None:
            return TrayImageName(TrayState::LoggedIn);
        case AlertTier::Green:
            colour = "green";
            break;
        case AlertTier::Yellow:
            colour = "yellow";
            break;
        case AlertTier::Red:
            colour = "red";
            break;
        case AlertTier::Black:
            colour = "black";
            break;
    }
    return QStringLiteral(":/torvin/icons/alert-%1-%2.svg")
        .arg(QLatin1String(colour), set == 0 ? QStringLiteral("a") : QStringLiteral("b"));
}

QIcon ProgramIcon() {
    return QIcon(QStringLiteral(":/torvin/icons/torvin.svg"));
}

CTrayNotifyIcon::CTrayNotifyIcon(QObject* parent)
    : QObject(parent), icon_(new QSystemTrayIcon(this)) {
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A context request opens the menu given to Create, so it does not also reach the
                // activation handler.
                if (reason == QSystemTrayIcon::Context) return;
                if (activated_) activated_();
            });
    connect(icon_, &QSystemTrayIcon::messageClicked, this, [this] {
        if (balloonClicked_) balloonClicked_();
    });
}

CTrayNotifyIcon::~CTrayNotifyIcon() = default;

bool CTrayNotifyIcon::IsAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool CTrayNotifyIcon::Create(QMenu* menu) {
    // A first Create with no image yet shows the offline image, so the icon never appears blank;
    // an image set earlier is kept.
    if (image_.isEmpty()) SetImage(TrayImageName(TrayState::NotConnected));
    icon_->setContextMenu(menu);
    icon_->show();
    return icon_->isVisible();
}

void CTrayNotifyIcon::SetImage(const QString& name) {
    // An unchanged name returns early, so the blink's ticks only reach the tray when the image
    // really changes.
    if (name == image_) return;
    image_ = name;
    // Each image is built from its SVG once: twice a second would be waste.
    auto it = icons_.find(name);
    if (it == icons_.end()) it = icons_.insert(name, QIcon(name));
    icon_->setIcon(*it);
}

void CTrayNotifyIcon::SetToolTip(const QString& tip) {
    tip_ = tip;
    icon_->setToolTip(tip);
}

void CTrayNotifyIcon::ShowBalloon(const QString& title, const QString& text, int milliseconds) {
    icon_->showMessage(title, text, QSystemTrayIcon::Warning, milliseconds);
}

}  // namespace torvin
