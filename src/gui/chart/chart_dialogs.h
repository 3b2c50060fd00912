// The chart's dialogs: the threshold editor, the Y-axis range, the date range and the chart
// options sheet. Each is opened with open() and reports through its own signal; the checks are
// the Qt-free ones of chart_window_logic.h.
#pragma once

#include <QDialog>
#include <array>
#include <ctime>

#include "chart/chart_window_logic.h"

class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QTabWidget;
class QTableWidget;

namespace torvin {

// "Thresholds : <name>": enabled, mode, six values and six custom messages; the side the mode
// leaves out is read-only. OK checks the values and keeps the dialog open with the warning
// until they are right; then `accepted` carries the thresholds to send.
class CThresholdEditorDialog : public QDialog {
    Q_OBJECT
  public:
    CThresholdEditorDialog(const QString& name, const ThresholdEditorFields& start,
                           QWidget* parent = nullptr);
    ThresholdEditorFields Fields() const;
    QLineEdit* ValueField(int index) const { return values_[static_cast<std::size_t>(index)]; }
    QLineEdit* MessageField(int index) const { return messages_[static_cast<std::size_t>(index)]; }
    QComboBox* ModeBox() const { return mode_; }
    // The warning shown by the last OK (empty when none).
    const QString& LastWarning() const { return lastWarning_; }

  Q_SIGNALS:
    void thresholdsAccepted(const InstanceThresholds& thresholds);

  public Q_SLOTS:
    void accept() override;

  private:
    void FollowMode();

    QCheckBox* enabled_ = nullptr;
    QComboBox* mode_ = nullptr;
    std::array<QLineEdit*, 6> values_{};
    std::array<QLineEdit*, 6> messages_{};
    QString lastWarning_;
};

// "Y Axis Range": "Upper Limit", "Lower Limit", "Reset". Works on the window's display settings.
class CYAxisRangeDlg : public QDialog {
    Q_OBJECT
  public:
    CYAxisRangeDlg(ChartDisplaySettings& display, QWidget* parent = nullptr);
    QLineEdit* Upper() const { return upper_; }
    QLineEdit* Lower() const { return lower_; }

  Q_SIGNALS:
    // The range changed (OK with valid numbers, or Reset): repaint.
    void rangeChanged();

  public Q_SLOTS:
    void accept() override;

  private:
    ChartDisplaySettings& display_;
    QLineEdit* upper_ = nullptr;
    QLineEdit* lower_ = nullptr;
};

// "Select Date Range": "From" and "To" calendars and the "1 day", "1 week", "1 month" presets.
class CDateRangeDlg : public QDialog {
    Q_OBJECT
  public:
    // `apply` is the window's check and request: empty when taken, else the message to show.
    CDateRangeDlg(std::time_t from, std::time_t to, const LocalTime& lt,
                  std::function<std::string(std::time_t, std::time_t)> apply,
                  QWidget* parent = nullptr);
    QCalendarWidget* From() const { return from_; }
    QCalendarWidget* To() const { return to_; }
    void Preset(int button);  // 0 "1 day", 1 "1 week", 2 "1 month"
    const QString& LastMessage() const { return lastMessage_; }

  public Q_SLOTS:
    void accept() override;

  private:
    std::time_t Selected(QCalendarWidget* c) const;

    const LocalTime& lt_;
    std::function<std::string(std::time_t, std::time_t)> apply_;
    QCalendarWidget* from_ = nullptr;
    QCalendarWidget* to_ = nullptr;
    QString lastMessage_;
};

// "Torvin™ Chart Options": "General", "Target", "Threshold Lines". Opens on the page that was
// shown when it was last closed.
class CChartOptionsPropSheet : public QDialog {
    Q_OBJECT
  public:
    CChartOptionsPropSheet(const ChartOptions& record, int page, QWidget* parent = nullptr);
    OptionsSheetFields Fields() const;
    int Page() const;
    QTabWidget* Pages() const { return tabs_; }
    QComboBox* ChartTypeBox() const { return chartType_; }

  Q_SIGNALS:
    void optionsAccepted(const OptionsSheetFields& fields);

  public Q_SLOTS:
    void accept() override;

  private:
    QTabWidget* tabs_ = nullptr;
    QComboBox* chartType_ = nullptr;
    QComboBox* normalize_ = nullptr;
    QComboBox* scaling_ = nullptr;
    QLineEdit* yMax_ = nullptr;
    QLineEdit* yMin_ = nullptr;
    QLineEdit* stdev_ = nullptr;
    QComboBox* targetMode_ = nullptr;
    QLineEdit* targetValue_ = nullptr;
    QLineEdit* targetUpper_ = nullptr;
    QLineEdit* targetLower_ = nullptr;
    std::array<QComboBox*, 7> lines_{};
};

// "Torvin |  Tracking Details": the selected tracking item's properties, name and value a row.
class CTrackingDetailsDlg : public QDialog {
    Q_OBJECT
  public:
    CTrackingDetailsDlg(const std::vector<std::pair<std::string, std::string>>& rows,
                        QWidget* parent = nullptr);
    QTableWidget* Grid() const { return grid_; }

  private:
    QTableWidget* grid_ = nullptr;
};

}  // namespace torvin
