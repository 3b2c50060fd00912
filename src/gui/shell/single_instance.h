// One running client per user: the first start listens on a local socket in the user's
// runtime folder; a later start asks it to open its window and ends.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace torvin {

class CSingleInstance : public QObject {
    Q_OBJECT
  public:
    // `name`: the socket's name (tests pass their own); empty: the user's usual one.
    explicit CSingleInstance(QString name = {}, QObject* parent = nullptr);
    // The name for one settings store: one instance per user and settings, so a client run on
    // scratch settings (the demo) does not hand over to the user's own.
    static QString NameFor(const QString& settingsScope);
    ~CSingleInstance() override;

    // Asks a running instance to open its window; true when one answered.
    bool AskRunningInstanceToOpen(int timeoutMs = 1000);
    // Starts listening; false when that failed (the program then runs without it).
    bool Listen();
    const QString& Name() const { return name_; }

  Q_SIGNALS:
    void openRequested();

  private:
    QString name_;
    QLocalServer* server_ = nullptr;
};

}  // namespace torvin
