// The chart window of one metric instance: the model the connection thread's replies fill, the
// graph on screen, and the user's commands (menus, the row of period and step buttons, the
// keyboard, the plot's context menu and zoom by dragging), with saving, export, copy, print,
// mail and the chart's dialogs. Runs on the UI thread; the data come as ChartReply copies.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "chart/chart_window_logic.h"
#include "connection/chart_window.h"
#include "connection/connection_control.h"
#include "gui/chart/chart_dialogs.h"
#include "platform/settings_store.h"

class QAction;
class QActionGroup;
class QMenu;
class QPushButton;

namespace torvin {

class CChartView;
class IChartFileChooser;
class IChartPrinter;
class IMailClient;

// What a chart window works with; all but `control` may be left unset (the desktop's own then).
struct ChartWindowServices {
    IConnectionControl* control = nullptr;
    CRegistryKey* settings = nullptr;  // the user's chart preferences ("ChartType" ...)
    IChartFileChooser* files = nullptr;
    IChartPrinter* printer = nullptr;
    IMailClient* mail = nullptr;
    // Opens a provider page through the sign-in address (the large web chart, events, notes).
    std::function<bool(const std::string& path)> openPage;
    // The page path of a new sticky note on the metric (without its chart time); empty when the
    // item has no device to name.
    std::function<std::string()> stickyNotePath;
    // Creates a sticky note on the chart's item at a chart time ("MM/DD/YYYY HH:MM:SS") in the
    // program's own dialog. Unset: the provider's page (stickyNotePath) opens instead.
    std::function<void(NodeKey node, const QString& chartTime, QWidget* parent)> createStickyNote;
    // A message of a command (save, export, print, mail...). Unset: a message box.
    std::function<void(const QString& text)> message;
    // Where saved images, mails' attachments and exports start (unset: the documents folder).
    QString documentsFolder;
};

class CTorvinChartDialog : public QMainWindow, public IChartWindow {
    Q_OBJECT
  public:
    // `instance` is what the tree knows of the metric; `node` its tree item.
    CTorvinChartDialog(ChartInstance instance, NodeKey node, ChartWindowServices services,
                       QWidget* parent = nullptr);
    ~CTorvinChartDialog() override;

    const std::string& Key() const { return model_.instance.id; }
    NodeKey Node() const { return node_; }
    ChartModel& Model() { return model_; }
    ChartWindowLogic& Logic() { return logic_; }
    CChartView* View() const { return view_; }
    // The request state of the last GETHISTORY sent, and how many were sent.
    const ChartRequestState& LastRequest() const { return lastRequest_; }
    int RequestsSent() const { return requestsSent_; }
    // Whether the whole data sequence of the last request has arrived.
    bool Complete() const { return complete_; }
    QAction* Action(const QString& objectName) const;
    QPushButton* Button(const QString& text) const;

    // IChartWindow: a reply of the data sequence.
    bool UpdateChart(const ChartReply& reply) override;

    // Opens with `period` (and for a date range From and To as "%Y-%m-%d"); `dayOffset` <= 0.
    void Start(ChartPeriod period, std::int32_t dayOffset, const std::string& from = {},
               const std::string& to = {});
    // The connection thread's reload: `forced` after the user's own change, else the automatic
    // refresh (only a visible chart of today up to now reloads).
    void Reload(bool forced);
    // Reloads the connection thread owes this window after a change it asked for (its options,
    // thresholds from the editor): those are never held back like the automatic refresh.
    int expectReloads = 0;

    // Commands (menus, buttons and keys call these).
    void SelectPeriod(ChartPeriod period);
    void Today();
    void Step(int days);
    void Refresh();
    void ZoomIn(int x1, int x2);
    void ZoomOut();
    void SetChartType(ChartType type);
    void SaveAs();
    void Export();
    void Copy();
    void Print();
    void MailTo();
    void OpenDateRange();
    void OpenYAxisRange();
    void OpenChartOptions();
    void OpenLargeWebChart();
    // Tracking: the display on or off, the next (+1) or previous (-1) item selected and shown,
    // and the selected item's details grid.
    void ShowTracking(bool on);
    void SelectTrackingItem(int step);
    void ShowTrackingDetails();
    CTrackingDetailsDlg* TrackingDetailsDialog() const { return trackingDetails_; }
    // The plot's context menu as it would open at a position of the chart (tests).
    QMenu* BuildPlotMenu(const QPoint& pos);
    // The open dialogs, for tests and screenshots.
    CDateRangeDlg* DateRangeDialog() const { return dateRange_; }
    CYAxisRangeDlg* YAxisDialog() const { return yAxis_; }
    CChartOptionsPropSheet* OptionsSheet() const { return options_; }

  Q_SIGNALS:
    // Every reply was taken (tests wait on it); `code` is its request code.
    void replyTaken(int code, bool ok);
    void closed(const std::string& key);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void BuildMenus();
    QWidget* BuildButtons();
    QAction* AddAction(QMenu* menu, const QString& text, const QString& name,
                       const QKeySequence& key, std::function<void()> f);
    void SendRequestIfAsked();
    void Redraw();
    void SyncChecks();
    void Tell(const QString& text);
    // Where the save dialogs start, and the image type they offer first (remembered in the
    // settings across windows and runs).
    QString Folder() const;
    int FileFilter() const;
    void RememberFileType(int filter);
    void RememberFolder(const QString& file);  // after a file was written there
    void ShowPlotMenu(const QPoint& pos, const QPoint& globalPos);
    void OpenPage(const std::string& path);
    bool TrackingAvailable() const;
    void SelectTrackingAt(int x);

    ChartModel model_;
    ChartWindowLogic logic_;
    NodeKey node_;
    ChartWindowServices services_;
    std::unique_ptr<IChartFileChooser> ownFiles_;
    std::unique_ptr<IChartPrinter> ownPrinter_;
    std::unique_ptr<IMailClient> ownMail_;
    CChartView* view_ = nullptr;
    std::map<QString, QAction*> actions_;
    std::map<QString, QPushButton*> buttons_;
    QActionGroup* typeGroup_ = nullptr;
    ChartRequestState lastRequest_;
    int requestsSent_ = 0;
    int requestsSeen_ = 0;
    bool complete_ = false;
    int lastFileFilter_ = 0;  // without settings: the window's own memory
    int optionsPage_ = 0;
    QPointer<CDateRangeDlg> dateRange_;
    QPointer<CYAxisRangeDlg> yAxis_;
    QPointer<CChartOptionsPropSheet> options_;
    QPointer<CTrackingDetailsDlg> trackingDetails_;
};

}  // namespace torvin
