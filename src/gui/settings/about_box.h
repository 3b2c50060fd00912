// The about box: the provider's brand, company and support contacts from config.spid, the
// program's version and the versions of the libraries it runs with.
#pragma once

#include <QDialog>
#include <QStringList>

#include "app/config_spid.h"

class QLabel;

namespace torvin {

class CAboutBox : public QDialog {
    Q_OBJECT
  public:
    // `config` null: config.spid could not be read.
    CAboutBox(const ConfigRecord* config, const QString& version, QWidget* parent = nullptr);

    // "<Brand> <version>" or "Invalid config.spid file"; the "(c)" line; the contact rows.
    QString Heading() const;
    QString Copyright() const;
    QString Contact(const char* name) const;  // "Telephone", "WebSite", "Email"
    QString Libraries() const;

    // The libraries and their versions, one "name version" each.
    static QStringList LibraryVersions();

  private:
    QLabel* heading_;
    QLabel* copyright_;
    QLabel* telephone_;
    QLabel* webSite_;
    QLabel* email_;
    QLabel* libraries_;
};

}  // namespace torvin
