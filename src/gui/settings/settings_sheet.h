// "Torvin™ Settings": a modal sheet of pages (User Settings, Start Behavior, Chart Defaults)
// over one open settings key, opened on the page that was active last time. OK saves every
// page; a page that refuses its fields keeps the sheet open with the reason.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "gui/settings/settings_page.h"

class QDialogButtonBox;
class QLabel;
class QTabWidget;

namespace torvin {

class CSettingsSheet : public QDialog {
    Q_OBJECT
  public:
    // `context` must outlive the sheet. Without an open key the sheet says "Failed to open
    // Registry" and has no pages.
    CSettingsSheet(const SettingsContext& context, QWidget* parent = nullptr);
    ~CSettingsSheet() override;

    void AddPage(std::unique_ptr<ISettingsPage> page);
    // The three pages of the program.
    void AddStandardPages();
    // A line above the pages (the first run says what to enter); empty hides it.
    void SetIntro(const QString& text);
    // Loads every page and opens on the page of last time.
    void open() override;
    void accept() override;

    // What OK asked for (valid after accepted()).
    const SettingsSaveResult& Result() const { return result_; }
    ISettingsPage* Page(int index) const;
    int PageCount() const { return static_cast<int>(pages_.size()); }
    QTabWidget* Tabs() const { return tabs_; }
    QString Problem() const;
    QString Intro() const;

  private:
    const SettingsContext& context_;
    std::vector<std::unique_ptr<ISettingsPage>> pages_;
    QLabel* intro_;
    QLabel* problem_;
    QTabWidget* tabs_;
    QDialogButtonBox* buttons_;
    SettingsSaveResult result_;
    bool opened_ = false;
    // The page the sheet showed last, for the next one (the program's run).
    static int lastPage_;
};

}  // namespace torvin
