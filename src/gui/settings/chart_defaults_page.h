// "Chart Defaults": how a new chart window draws (bars or lines, threshold colours and lines,
// grid, background) and whether open charts refresh themselves, every how many minutes.
#pragma once

#include "gui/settings/settings_page.h"

class QCheckBox;
class QRadioButton;
class QSpinBox;

namespace torvin {

class CChartDefaultsPage : public ISettingsPage {
  public:
    static constexpr std::uint32_t kBars = 1092;
    static constexpr std::uint32_t kLines = 1093;
    static constexpr int kMaxMinutes = 1440;

    explicit CChartDefaultsPage(const SettingsContext& context);

    QString Name() const override { return QStringLiteral("Chart Defaults"); }
    QWidget* Widget() override { return widget_; }
    void Load() override;
    void Save(SettingsSaveResult& result) override;

    QRadioButton* Bars() const { return bars_; }
    QRadioButton* Lines() const { return lines_; }
    QCheckBox* Box(const char* setting) const;
    QSpinBox* Minutes() const { return minutes_; }

  private:
    const SettingsContext& context_;
    QWidget* widget_;
    QRadioButton* bars_;
    QRadioButton* lines_;
    QCheckBox* thresholdColors_;
    QCheckBox* thresholdLines_;
    QCheckBox* gridLines_;
    QCheckBox* autoRefresh_;
    QCheckBox* background_;
    QSpinBox* minutes_;
};

}  // namespace torvin
