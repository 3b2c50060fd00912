/*
 * A tab dialog over ISettingsPage objects. AddPage puts a page's widget on a tab and keeps the
 * page. open loads every page and selects the tab remembered in lastPage_. accept saves the pages
 * in order and stops at the first one that reports a problem. lastPage_ is shared by every sheet
 * in the run and is updated only after open, so building the tabs never changes it.
 */
#include "gui/settings/settings_sheet.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "connection/host.h"
#include "gui/settings/chart_defaults_page.h"
#include "gui/settings/start_behavior_page.h"
#include "gui/settings/user_settings_page.h"

namespace torvin {

// Static: remembered from one sheet to the next for the program's run, not stored in the settings.
int CSettingsSheet::lastPage_ = 0;

CSettingsSheet::CSettingsSheet(const SettingsContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    setWindowTitle(QStringLiteral("Torvin™ Settings"));
    setModal(true);
    intro_ = new QLabel(this);
    intro_->setWordWrap(true);
    intro_->hide();
    tabs_ = new QTabWidget(this);
    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #b00020"));
    problem_->hide();
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro_);
    layout->addWidget(tabs_, 1);
    layout->addWidget(problem_);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &CSettingsSheet::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &CSettingsSheet::reject);
    // Only the user's choice counts: adding the first page makes it current too.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (opened_ && index >= 0) lastPage_ = index;
    });
}

CSettingsSheet::~CSettingsSheet() = default;

void CSettingsSheet::AddPage(std::unique_ptr<ISettingsPage> page) {
    // With no open key the page is not added and is destroyed with its unique_ptr, so the sheet
    // shows no tabs.
    if (!context_.key.IsOpen()) return;
    // addTab reparents the widget, so the tab widget deletes it while pages_ keeps the page
    // object.
    tabs_->addTab(page->Widget(), page->Name());
    pages_.push_back(std::move(page));
}

void CSettingsSheet::AddStandardPages() {
    AddPage(std::make_unique<CUserSettingsPage>(context_));
    AddPage(std::make_unique<CStartBehaviorPage>(context_));
    AddPage(std::make_unique<CChartDefaultsPage>(context_));
}

void CSettingsSheet::SetIntro(const QString& text) {
    intro_->setText(text);
    intro_->setVisible(!text.isEmpty());
}

ISettingsPage* CSettingsSheet::Page(int index) const {
    // An index out of range, a negative one included, gives null.
    return index >= 0 && index < PageCount() ? pages_[static_cast<std::size_t>(index)].get()
                                             : nullptr;
}

QString CSettingsSheet::Problem() const {
    // A hidden label answers empty, so text left over from earlier is never returned.
    return problem_->isVisible() ? problem_->text() : QString();
}

QString CSettingsSheet::Intro() const {
    return intro_->isVisible() ? intro_->text() : QString();
}

void CSettingsSheet::open() {
    // A closed key disables OK and sends an error message if the context has a message function;
    // the sheet still opens.
    if (!context_.key.IsOpen()) {
        problem_->setText(QStringLiteral("Failed to open Registry"));
        problem_->show();
        buttons_->button(QDialogButtonBox::Ok)->setEnabled(false);
        if (context_.message) {
            HostMessage m;
            m.text = "Failed to open Registry";
            m.icon = MessageIcon::Error;
            context_.message(m);
        }
    }
    for (auto& page : pages_) page->Load();
    // A remembered index past the current tab count is ignored, and the first tab stays current.
    const int last = lastPage_;
    if (last < tabs_->count()) tabs_->setCurrentIndex(last);
    // From here on, tab changes the user makes are remembered.
    opened_ = true;
    QDialog::open();
}

void CSettingsSheet::accept() {
    // One result passes through the pages in order; once a page sets problem, the pages after it
    // are not saved.
    SettingsSaveResult result;
    for (auto& page : pages_) {
        page->Save(result);
        if (!result.problem.isEmpty()) {
            tabs_->setCurrentWidget(page->Widget());
            problem_->setText(result.problem);
            problem_->show();
            // What the pages before it wrote stays written: the sheet asks again only for this.
            result_.reconnect = result_.reconnect || result.reconnect;
            result_.relayout = result_.relayout || result.relayout;
            return;
        }
    }
    // The flags are OR-ed into result_, so what an earlier refused OK asked for survives a later
    // successful OK.
    result_.reconnect = result_.reconnect || result.reconnect;
    result_.relayout = result_.relayout || result.relayout;
    QDialog::accept();
}

}  // namespace torvin
