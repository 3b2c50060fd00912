#include "platform/qt/keychain_credential_store.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <condition_variable>
#include <mutex>

#include "common/trace.h"

namespace torvin {
namespace {

using Status = ICredentialStore::Status;

// The keyring library runs its jobs one after another through an internal queue object that
// lives in the thread that first used it, and it needs that thread's event loop to move on to
// the next job. So every job runs on one long-lived thread of ours, whatever thread asks.
class KeychainThread {
  public:
    static QThread* Get() {
        std::lock_guard lock(mu_);
        if (!thread_) {
            thread_ = new QThread;
            thread_->setObjectName(QStringLiteral("keychain"));
            thread_->start();
            qAddPostRoutine(&KeychainThread::Stop);
        }
        return thread_;
    }

  private:
    static void Stop() {
        std::lock_guard lock(mu_);
        if (!thread_) return;
        thread_->quit();
        // A keyring that hangs must not hang the exit either; the thread is then left behind.
        if (thread_->wait(2000)) delete thread_;
        thread_ = nullptr;
    }

    static inline std::mutex mu_;
    static inline QThread* thread_ = nullptr;
};

// The outcome of one job, shared between the asking thread and the keychain thread (which
// may finish the job after the asker gave up waiting).
struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString secret;
};

class KeychainCredentialStore final : public ICredentialStore {
  public:
    explicit KeychainCredentialStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    Status Read(const std::string& service, const std::string& account,
                std::string& secret) override {
        auto out = Run(service, account, [](const QString& svc) -> QKeychain::Job* {
            return new QKeychain::ReadPasswordJob(svc);
        });
        if (!out) return Status::Unavailable;
        const Status st = ToStatus(*out, "read");
        if (st == Status::Ok) secret = out->secret.toStdString();
        return st;
    }

    Status Write(const std::string& service, const std::string& account,
                 const std::string& secret) override {
        const QString text = QString::fromStdString(secret);
        auto out = Run(service, account, [text](const QString& svc) -> QKeychain::Job* {
            auto* job = new QKeychain::WritePasswordJob(svc);
            job->setTextData(text);
            return job;
        });
        return out ? ToStatus(*out, "write") : Status::Unavailable;
    }

    Status Remove(const std::string& service, const std::string& account) override {
        auto out = Run(service, account, [](const QString& svc) -> QKeychain::Job* {
            return new QKeychain::DeletePasswordJob(svc);
        });
        return out ? ToStatus(*out, "delete") : Status::Unavailable;
    }

  private:
    static Status ToStatus(const Outcome& out, const char* what) {
        switch (out.error) {
            case QKeychain::NoError:
                return Status::Ok;
            case QKeychain::EntryNotFound:
                return Status::NotFound;
            default:
                TraceF("Keyring %s failed: %s", what, out.errorText.toUtf8().constData());
                return Status::Unavailable;
        }
    }

    // Starts the job on the keychain thread and waits for it at most timeout_. nullptr when
    // it could not run or did not finish in time.
    template <typename MakeJob>
    std::shared_ptr<Outcome> Run(const std::string& service, const std::string& account,
                                 MakeJob makeJob) {
        if (!QCoreApplication::instance()) {
            Trace("Keyring unavailable: no application object");
            return nullptr;
        }
        auto out = std::make_shared<Outcome>();
        const QString svc = QString::fromStdString(service);
        const QString key = QString::fromStdString(account);
        QThread* thread = KeychainThread::Get();
        // A context object living in the keychain thread makes the functor run there.
        auto* ctx = new QObject;
        ctx->moveToThread(thread);
        const bool queued = QMetaObject::invokeMethod(
            ctx,
            [ctx, out, svc, key, makeJob] {
                QKeychain::Job* job = makeJob(svc);
                job->setKey(key);
                job->setAutoDelete(true);
                QObject::connect(job, &QKeychain::Job::finished, ctx,
                                 [ctx, out](QKeychain::Job* j) {
                                     std::lock_guard lock(out->mu);
                                     out->error = j->error();
                                     out->errorText = j->errorString();
                                     if (auto* r = qobject_cast<QKeychain::ReadPasswordJob*>(j))
                                         out->secret = r->textData();
                                     out->done = true;
                                     out->cv.notify_all();
                                     ctx->deleteLater();
                                 });
                job->start();
            },
            Qt::QueuedConnection);
        if (!queued) {
            delete ctx;
            return nullptr;
        }
        std::unique_lock lock(out->mu);
        if (!out->cv.wait_for(lock, timeout_, [&] { return out->done; })) {
            Trace("Keyring did not answer in time");
            return nullptr;
        }
        return out;
    }

    const std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<ICredentialStore> MakeKeychainCredentialStore(std::chrono::milliseconds timeout) {
    return std::make_unique<KeychainCredentialStore>(timeout);
}

}  // namespace torvin
