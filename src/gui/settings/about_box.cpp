#include "gui/settings/about_box.h"

#include <libxml/xmlversion.h>
#include <nettle/version.h>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QtGlobal>
#include <cstring>

#include "gui/text.h"

namespace torvin {

namespace {

// Makes a plain-text, selectable, word-wrapping label owned by the dialog.
QLabel* Plain(QWidget* parent) {
    auto* l = new QLabel(parent);
    // Texts from the provider's file are shown as they are, never as markup or links.
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setWordWrap(true);
    return l;
}

}  // namespace

// The Qt entry comes from qVersion() at run time, libxml2 from its version macro at build time,
// and Nettle from its run-time major and minor functions.
QStringList CAboutBox::LibraryVersions() {
    return {QStringLiteral("Qt %1").arg(QLatin1String(qVersion())),
            QStringLiteral("libxml2 %1").arg(QLatin1String(LIBXML_DOTTED_VERSION)),
            QStringLiteral("Nettle %1.%2").arg(nettle_version_major()).arg(nettle_version_minor())};
}

CAboutBox::CAboutBox(const ConfigRecord* config, const QString& version, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Torvin™"));
    heading_ = Plain(this);
    QFont big = heading_->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.25);
    heading_->setFont(big);
    copyright_ = Plain(this);
    telephone_ = Plain(this);
    webSite_ = Plain(this);
    email_ = Plain(this);
    // An address reads best on one line.
    for (QLabel* l : {telephone_, webSite_, email_}) l->setWordWrap(false);
    libraries_ = Plain(this);

    if (config) {
        QString brand = Text((*config)[kCfgBrand]);
        // Only the first character is made uppercase, and only when the brand is not empty.
        if (!brand.isEmpty()) brand[0] = brand[0].toUpper();
        // trimmed() removes the stray space when the brand or the version is empty.
        heading_->setText(QStringLiteral("%1 %2").arg(brand, version).trimmed());
        copyright_->setText(QStringLiteral("(c) %1").arg(Text((*config)[kCfgCompany])));
        telephone_->setText(Text((*config)[kCfgTelephone]));
        webSite_->setText(Text((*config)[kCfgWebSite]));
        email_->setText(Text((*config)[kCfgEmail]));
    } else {
        heading_->setText(QStringLiteral("Invalid config.spid file"));
    }
    auto* program = Plain(this);
    program->setText(QStringLiteral("Torvin™ %1").arg(version));
    libraries_->setText(LibraryVersions().join(QLatin1Char('\n')));

    auto* contacts = new QFormLayout;
    contacts->addRow(QStringLiteral("Telephone:"), telephone_);
    contacts->addRow(QStringLiteral("Web site:"), webSite_);
    contacts->addRow(QStringLiteral("E-mail:"), email_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading_);
    layout->addWidget(copyright_);
    layout->addSpacing(8);
    layout->addLayout(contacts);
    layout->addSpacing(8);
    layout->addWidget(program);
    layout->addWidget(libraries_);
    layout->addWidget(buttons);
    // The dialog takes the layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString CAboutBox::Heading() const {
    return heading_->text();
}
QString CAboutBox::Copyright() const {
    return copyright_->text();
}
QString CAboutBox::Libraries() const {
    return libraries_->text();
}
// Any name other than "Telephone" or "WebSite" returns the e-mail address, unknown names included.
QString CAboutBox::Contact(const char* name) const {
    if (std::strcmp(name, "Telephone") == 0) return telephone_->text();
    if (std::strcmp(name, "WebSite") == 0) return webSite_->text();
    return email_->text();
}

}  // namespace torvin
