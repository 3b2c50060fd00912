#include "platform/qt/keychain_credential_store.h"

#include <fcntl.h>
#include <qt6keychain/keychain.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/trace.h"

namespace torvin {
namespace {

using Status = ICredentialStore::Status;

// The outcome of one job, shared between the asking thread and the keychain thread (which
// may finish the job after the asker gave up waiting). Plain strings only: a Qt string handed
// between threads is released through reference counts inside Qt and the keyring library.
struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    QKeychain::Error error = QKeychain::NoError;
    std::string errorText;
    std::string secret;
};

enum class Op { Read, Write, Remove };

struct Request {
    Op op;
    std::string service;
    std::string account;
    std::string secret;  // Write only
    std::shared_ptr<Outcome> out;
};

// What the asking threads and the keychain thread share: a queue under our own mutex and a
// pipe that wakes the thread's event loop. Nothing of Qt crosses between the threads, so every
// hand-over is one the thread sanitizer can follow (Qt's own locks are not visible to it).
struct Channel {
    std::mutex mu;
    std::condition_variable finishedCv;
    std::deque<Request> queue;
    bool stop = false;
    bool finished = false;
    int wakeRead = -1;
    int wakeWrite = -1;

    Channel() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wakeRead = fds[0];
            wakeWrite = fds[1];
        }
    }
    ~Channel() {
        if (wakeRead >= 0) ::close(wakeRead);
        if (wakeWrite >= 0) ::close(wakeWrite);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    void Wake() {  // with mu held
        const char b = 1;
        [[maybe_unused]] auto n = ::write(wakeWrite, &b, 1);
    }
};

// The keyring library runs its jobs one after another through an internal queue object that
// lives in the thread that first used it, and it needs that thread's event loop to move on to
// the next job. So every job runs on one long-lived thread of ours, whatever thread asks.
class KeychainThread {
  public:
    // Queues the request; false when the thread cannot be had.
    static bool Submit(Request r) {
        std::lock_guard lock(mu_);
        if (!channel_) {
            auto ch = std::make_shared<Channel>();
            if (ch->wakeRead < 0) return false;
            channel_ = ch;
            thread_ = std::thread([ch] { Loop(*ch); });
            qAddPostRoutine(&KeychainThread::Stop);
        }
        std::lock_guard chLock(channel_->mu);
        channel_->queue.push_back(std::move(r));
        channel_->Wake();
        return true;
    }

  private:
    static void Loop(Channel& ch) {
        {
            QEventLoop loop;
            // Jobs and their connections live in this thread, with this object as context.
            QObject context;
            QSocketNotifier wake(ch.wakeRead, QSocketNotifier::Read);
            QObject::connect(&wake, &QSocketNotifier::activated, &context,
                             [&] { Drain(ch, loop, context); });
            Drain(ch, loop, context);
            loop.exec();
        }
        std::lock_guard lock(ch.mu);
        ch.finished = true;
        ch.finishedCv.notify_all();
    }

    static void Drain(Channel& ch, QEventLoop& loop, QObject& context) {
        char buf[64];
        while (::read(ch.wakeRead, buf, sizeof buf) > 0) {
        }
        std::deque<Request> todo;
        bool stop = false;
        {
            std::lock_guard lock(ch.mu);
            todo.swap(ch.queue);
            stop = ch.stop;
        }
        if (stop) {
            loop.quit();
            return;  // the askers time out
        }
        for (Request& r : todo) StartJob(r, context);
    }

    static void StartJob(const Request& r, QObject& context) {
        const QString svc = QString::fromStdString(r.service);
        QKeychain::Job* job = nullptr;
        switch (r.op) {
            case Op::Read:
                job = new QKeychain::ReadPasswordJob(svc);
                break;
            case Op::Write: {
                auto* w = new QKeychain::WritePasswordJob(svc);
                w->setTextData(QString::fromStdString(r.secret));
                job = w;
                break;
            }
            case Op::Remove:
                job = new QKeychain::DeletePasswordJob(svc);
                break;
        }
        job->setKey(QString::fromStdString(r.account));
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, &context,
                         [out = r.out](QKeychain::Job* j) {
                             std::string secret;
                             if (auto* rj = qobject_cast<QKeychain::ReadPasswordJob*>(j))
                                 secret = rj->textData().toStdString();
                             std::string errorText = j->errorString().toStdString();
                             std::lock_guard lock(out->mu);
                             out->error = j->error();
                             out->errorText = std::move(errorText);
                             out->secret = std::move(secret);
                             out->done = true;
                             out->cv.notify_all();
                         });
        job->start();
    }

    // Runs when the application object goes away.
    static void Stop() {
        std::unique_lock lock(mu_);
        if (!channel_) return;
        std::shared_ptr<Channel> ch = std::move(channel_);
        std::thread thread = std::move(thread_);
        lock.unlock();
        std::unique_lock chLock(ch->mu);
        ch->stop = true;
        ch->Wake();
        // A keyring that hangs must not hang the exit either; the thread is then left behind
        // (it keeps the channel alive).
        const bool finished =
            ch->finishedCv.wait_for(chLock, std::chrono::seconds(2), [&] { return ch->finished; });
        chLock.unlock();
        if (finished)
            thread.join();
        else
            thread.detach();
    }

    static inline std::mutex mu_;
    static inline std::shared_ptr<Channel> channel_;
    static inline std::thread thread_;
};

class KeychainCredentialStore final : public ICredentialStore {
  public:
    explicit KeychainCredentialStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    Status Read(const std::string& service, const std::string& account,
                std::string& secret) override {
        auto out = Run(Request{Op::Read, service, account, {}, nullptr});
        if (!out) return Status::Unavailable;
        const Status st = ToStatus(*out, "read");
        if (st == Status::Ok) secret = out->secret;
        return st;
    }

    Status Write(const std::string& service, const std::string& account,
                 const std::string& secret) override {
        auto out = Run(Request{Op::Write, service, account, secret, nullptr});
        return out ? ToStatus(*out, "write") : Status::Unavailable;
    }

    Status Remove(const std::string& service, const std::string& account) override {
        auto out = Run(Request{Op::Remove, service, account, {}, nullptr});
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
                TraceF("Keyring %s failed: %s", what, out.errorText.c_str());
                return Status::Unavailable;
        }
    }

    // Hands the job to the keychain thread and waits for it at most timeout_. nullptr when
    // it could not run or did not finish in time.
    std::shared_ptr<Outcome> Run(Request r) {
        if (!QCoreApplication::instance()) {
            Trace("Keyring unavailable: no application object");
            return nullptr;
        }
        auto out = std::make_shared<Outcome>();
        r.out = out;
        if (!KeychainThread::Submit(std::move(r))) {
            Trace("Keyring unavailable: no helper thread");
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
