/*
 * Shows the chart defaults as a settings page: a Bars/Lines choice, five check boxes and the
 * auto-refresh period in minutes. Each check box's object name is its setting name, so Load, Save
 * and Box can treat all five boxes in one loop. Load reads the context's registry key into the
 * widgets, and Save writes them back. The minutes box is enabled only while Automatic Refresh is
 * checked.
 */
#include "gui/settings/chart_defaults_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstring>

#include "app/settings_table.h"

namespace torvin {

CChartDefaultsPage::CChartDefaultsPage(const SettingsContext& context)
    : context_(context), widget_(new QWidget) {
    auto* type = new QGroupBox(QStringLiteral("Chart Type"), widget_);
    bars_ = new QRadioButton(QStringLiteral("Bars"), type);
    lines_ = new QRadioButton(QStringLiteral("Lines"), type);
    auto* typeLayout = new QHBoxLayout(type);
    typeLayout->addWidget(bars_);
    typeLayout->addWidget(lines_);
    typeLayout->addStretch(1);

    // The object name is the name of the stored setting, so changing it changes which setting the
    // box reads and writes.
    auto box = [this](const char* text, const char* setting) {
        auto* b = new QCheckBox(QLatin1String(text), widget_);
        b->setObjectName(QLatin1String(setting));
        return b;
    };
    thresholdColors_ = box("Threshold Colors", "ThresholdColors");
    thresholdLines_ = box("Threshold Lines", "ThresholdLines");
    gridLines_ = box("Grid Lines", "GridLines");
    autoRefresh_ = box("Automatic Refresh", "ChartAutoRefresh");
    background_ = box("Background colors", "BackgroundColors");
    minutes_ = new QSpinBox(widget_);
    // The spin box keeps the period between 1 and kMaxMinutes.
    minutes_->setRange(1, kMaxMinutes);

    auto* refresh = new QHBoxLayout;
    refresh->addWidget(autoRefresh_);
    refresh->addSpacing(12);
    refresh->addWidget(new QLabel(QStringLiteral("Every"), widget_));
    refresh->addWidget(minutes_);
    refresh->addWidget(new QLabel(QStringLiteral("minutes"), widget_));
    refresh->addStretch(1);

    auto* layout = new QVBoxLayout(widget_);
    layout->addWidget(type);
    layout->addWidget(thresholdColors_);
    layout->addWidget(thresholdLines_);
    layout->addWidget(gridLines_);
    layout->addLayout(refresh);
    layout->addWidget(background_);
    layout->addStretch(1);
    // This keeps the minutes box enabled only while the check box is checked, each time the user
    // toggles it.
    QObject::connect(autoRefresh_, &QCheckBox::toggled, minutes_, &QSpinBox::setEnabled);
}

// Finds a check box by its setting name and returns null when none matches.
QCheckBox* CChartDefaultsPage::Box(const char* setting) const {
    for (QCheckBox* b : {thresholdColors_, thresholdLines_, gridLines_, autoRefresh_, background_})
        if (b->objectName() == QLatin1String(setting)) return b;
    return nullptr;
}

void CChartDefaultsPage::Load() {
    const CRegistryKey& key = context_.key;
    // Any ChartType value other than kBars shows Lines.
    const bool bars = SettingNumber(key, "ChartType") == kBars;
    bars_->setChecked(bars);
    lines_->setChecked(!bars);
    for (QCheckBox* b : {thresholdColors_, thresholdLines_, gridLines_, autoRefresh_, background_})
        b->setChecked(SettingNumber(key, b->objectName().toStdString()) != 0);
    // A period that is no number in range shows the default.
    bool ok = false;
    const int minutes =
        QString::fromStdString(SettingString(key, "ChartAutoRefreshMinutes")).trimmed().toInt(&ok);
    // Text that does not read as a number, or a number outside 1 to kMaxMinutes, shows 5. For
    // example, "abc" or "0" gives 5.
    minutes_->setValue(ok && minutes >= 1 && minutes <= kMaxMinutes ? minutes : 5);
    // Set here as well, because setChecked emits toggled only when the state changes.
    minutes_->setEnabled(autoRefresh_->isChecked());
}

void CChartDefaultsPage::Save(SettingsSaveResult&) {
    CRegistryKey key = context_.key;
    // Save reports nothing in its result and always writes every value.
    WriteSettingNumber(key, "ChartType", bars_->isChecked() ? kBars : kLines);
    for (QCheckBox* b : {thresholdColors_, thresholdLines_, gridLines_, autoRefresh_, background_})
        WriteSettingNumber(key, b->objectName().toStdString(), b->isChecked() ? 1 : 0);
    // The period is written as decimal text, matching Load's string read.
    WriteSettingString(key, "ChartAutoRefreshMinutes", std::to_string(minutes_->value()));
}

}  // namespace torvin
