// The notification-area icon behind a small interface, so the main frame's logic runs against a
// fake in tests. Images are names of the SVG resources under ":/torvin/icons".
#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "gui/shell/tray_blink.h"

class QMenu;
class QSystemTrayIcon;

namespace torvin {

enum class TrayState { NotConnected, Connected, LoggedIn };

// The resource name of the plain image of a connection state, and of an alert image.
QString TrayImageName(TrayState state);
QString AlertImageName(AlertTier tier, int set);
// The program's icon.
QIcon ProgramIcon();

class ITrayNotifyIcon {
  public:
    virtual ~ITrayNotifyIcon() = default;
    // Whether the desktop shows tray icons at all.
    virtual bool IsAvailable() const = 0;
    // Shows the icon with `menu` as its context menu (the caller keeps the menu).
    virtual bool Create(QMenu* menu) = 0;
    virtual void SetImage(const QString& name) = 0;
    virtual QString Image() const = 0;
    virtual void SetToolTip(const QString& tip) = 0;
    virtual QString ToolTip() const = 0;
    virtual void ShowBalloon(const QString& title, const QString& text, int milliseconds) = 0;
    // A click (or the platform's activation) on the icon.
    virtual void OnActivated(std::function<void()> handler) = 0;
};

class CTrayNotifyIcon : public QObject, public ITrayNotifyIcon {
    Q_OBJECT
  public:
    explicit CTrayNotifyIcon(QObject* parent = nullptr);
    ~CTrayNotifyIcon() override;
    bool IsAvailable() const override;
    bool Create(QMenu* menu) override;
    void SetImage(const QString& name) override;
    QString Image() const override { return image_; }
    void SetToolTip(const QString& tip) override;
    QString ToolTip() const override { return tip_; }
    void ShowBalloon(const QString& title, const QString& text, int milliseconds) override;
    void OnActivated(std::function<void()> handler) override { activated_ = std::move(handler); }
    // A click on the balloon ShowBalloon showed.
    void OnBalloonClicked(std::function<void()> handler) { balloonClicked_ = std::move(handler); }

  private:
    QSystemTrayIcon* icon_;
    QHash<QString, QIcon> icons_;
    QString image_;
    QString tip_;
    std::function<void()> activated_;
    std::function<void()> balloonClicked_;
};

// Records what the frame asked of the tray; available or not as the test says.
class CFakeTrayIcon : public ITrayNotifyIcon {
  public:
    explicit CFakeTrayIcon(bool available = true) : available_(available) {}
    bool IsAvailable() const override { return available_; }
    bool Create(QMenu* menu) override {
        menu_ = menu;
        created_ = available_;
        return available_;
    }
    void SetImage(const QString& name) override {
        image_ = name;
        ++imageChanges_;
    }
    QString Image() const override { return image_; }
    void SetToolTip(const QString& tip) override { tip_ = tip; }
    QString ToolTip() const override { return tip_; }
    void ShowBalloon(const QString& title, const QString& text, int) override {
        balloons_.push_back(title + QLatin1Char('|') + text);
    }
    void OnActivated(std::function<void()> handler) override { activated_ = std::move(handler); }

    void Activate() {
        if (activated_) activated_();
    }
    QMenu* Menu() const { return menu_; }
    bool Created() const { return created_; }
    int ImageChanges() const { return imageChanges_; }
    const std::vector<QString>& Balloons() const { return balloons_; }

  private:
    bool available_;
    bool created_ = false;
    QMenu* menu_ = nullptr;
    QString image_;
    QString tip_;
    int imageChanges_ = 0;
    std::vector<QString> balloons_;
    std::function<void()> activated_;
};

}  // namespace torvin
