/*
 * Keeps named secrets in the system's secret store under the service name "Corvanta" and answers
 * every call asynchronously through a callback. On Windows, each call is queued to a worker thread
 * that runs Credential Manager calls one at a time. Elsewhere, each call becomes a qtkeychain job
 * that reports through its finished signal. In both cases the answer reaches the caller through
 * `guard_`, a QObject on the keeper's creating thread, so a keeper that has gone drops pending
 * answers. makeSystemCookieKeeper picks the implementation at compile time.
 */
#include "app/CookieKeeper.h"

#include <QObject>

#ifdef Q_OS_WIN
#include "util/Platform.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#else
#include <qt6keychain/keychain.h>
#endif

namespace corvanta {

namespace {

// Used as the target prefix on Windows and as the job's service name elsewhere.
constexpr const char* kKeeperService = "Corvanta";

#ifdef Q_OS_WIN

// The Credential Manager's calls, one after another on a thread of the keeper's own: the
// window's thread never waits for the store. The answers go back through `guard_`, which
// lives on the window's thread; the destructor lets the calls made finish first (a secret
// written as the window closes is kept).
class CredentialManagerKeeper : public CookieKeeper {
public:
    // worker_ is declared last, so the mutex, condition variable, queue and flag it uses all exist
    // before the thread starts.
    CredentialManagerKeeper() : worker_([this] { work(); }) {}
    // work() returns only when stopping_ is set and the queue is empty, so join() waits until
    // every queued call has run. Answers still queued for `guard_` are dropped when it is
    // destroyed after this.
    ~CredentialManagerKeeper() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        worker_.join();
    }

    void read(const QString& name, Answer answer) override {
        // The target is built on the caller's thread; only the store call runs on the worker.
        post(std::move(answer), [target = targetOf(name)] {
            std::string secret, failure;
            const platform::CredentialResult result =
                platform::readCredential(target, secret, failure);
            KeeperAnswer kept = answerOf(result, failure);
            // The secret is copied whatever the result; it stays empty unless the read filled it.
            kept.secret = QString::fromStdString(secret);
            return kept;
        });
    }
    void write(const QString& name, const QString& secret, Answer answer) override {
        // toStdString makes a copy that the queued call owns, so the caller's QString can change
        // or go.
        post(std::move(answer), [target = targetOf(name), text = secret.toStdString()] {
            std::string failure;
            return answerOf(platform::writeCredential(target, text, failure), failure);
        });
    }
    void erase(const QString& name, Answer answer) override {
        post(std::move(answer), [target = targetOf(name)] {
            std::string failure;
            return answerOf(platform::eraseCredential(target, failure), failure);
        });
    }

private:
    static std::string targetOf(const QString& name) {
        // For example, the name "cookie" gives the target "Corvanta/cookie".
        return std::string(kKeeperService) + "/" + name.toStdString();
    }
    // Done leaves the answer's default outcome. Missing and Failed set their own outcomes, and
    // only Failed carries the store's failure text.
    static KeeperAnswer answerOf(platform::CredentialResult result, const std::string& failure) {
        KeeperAnswer answer;
        switch (result) {
        case platform::CredentialResult::Done:
            break;
        case platform::CredentialResult::Missing:
            answer.outcome = KeeperAnswer::Outcome::Missing;
            break;
        case platform::CredentialResult::Failed:
            answer.outcome = KeeperAnswer::Outcome::Unavailable;
            answer.problem = QString::fromStdString(failure);
            break;
        }
        return answer;
    }
    // Wraps the store call so that its result is delivered by a queued call on `guard_`. The
    // Answer therefore always runs on guard_'s thread, never on the worker.
    void post(Answer answer, std::function<KeeperAnswer()> call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back([this, answer = std::move(answer), call = std::move(call)] {
                const KeeperAnswer result = call();
                QMetaObject::invokeMethod(
                    &guard_, [answer, result] { answer(result); }, Qt::QueuedConnection);
            });
        }
        // The notify happens after the lock is released, so the woken worker can take the lock at
        // once.
        wake_.notify_one();
    }
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The predicate covers spurious wake-ups. An empty queue on wake means stopping was
            // requested and all work is done.
            wake_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
            if (calls_.empty())
                return;
            const std::function<void()> call = std::move(calls_.front());
            calls_.pop_front();
            // The lock is released during the call, so post() is not blocked by a slow store call.
            lock.unlock();
            call();
            lock.lock();
        }
    }

    QObject guard_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> calls_;
    bool stopping_ = false;
    std::thread worker_;
};

#else

// qtkeychain's jobs: each answers through its finished signal (the window never waits for
// the store), one after another as qtkeychain runs them. A job still running when the keeper
// goes finishes on its own; its answer is dropped with `guard_`.
class QtKeychainKeeper : public CookieKeeper {
public:
    void read(const QString& name, Answer answer) override {
        auto* job = new QKeychain::ReadPasswordJob(kKeeperService);
        // The secret is read from the job only on success; any other outcome keeps it empty.
        start(job, name, [job, answer = std::move(answer)](KeeperAnswer result) {
            if (result.outcome == KeeperAnswer::Outcome::Done)
                result.secret = job->textData();
            answer(result);
        });
    }
    void write(const QString& name, const QString& secret, Answer answer) override {
        auto* job = new QKeychain::WritePasswordJob(kKeeperService);
        job->setTextData(secret);
        start(job, name, std::move(answer));
    }
    void erase(const QString& name, Answer answer) override {
        start(new QKeychain::DeletePasswordJob(kKeeperService), name, std::move(answer));
    }

private:
    void start(QKeychain::Job* job, const QString& name, Answer answer) {
        // Never the plain-text file qtkeychain can fall back to: no store keeps nothing.
        job->setInsecureFallback(false);
        // Auto-delete lets the job delete itself after finished, so nothing else owns or frees it.
        job->setAutoDelete(true);
        job->setKey(name);
        // `guard_` is the connection's context, so if the keeper is destroyed first the handler is
        // disconnected and the answer never runs.
        QObject::connect(job, &QKeychain::Job::finished, &guard_,
                         [answer = std::move(answer)](QKeychain::Job* done) {
                             KeeperAnswer result;
                             // A missing entry becomes Missing; any other error becomes
                             // Unavailable and carries qtkeychain's error text.
                             switch (done->error()) {
                             case QKeychain::NoError:
                                 break;
                             case QKeychain::EntryNotFound:
                                 result.outcome = KeeperAnswer::Outcome::Missing;
                                 break;
                             default:
                                 result.outcome = KeeperAnswer::Outcome::Unavailable;
                                 result.problem = done->errorString();
                                 break;
                             }
                             answer(result);
                         });
        // The job is started only after the connection is made, so its finished signal cannot be
        // missed.
        job->start();
    }

    QObject guard_;
};

#endif

} // namespace

// The implementation is fixed per platform when the program is built, not chosen at run time.
std::unique_ptr<CookieKeeper> makeSystemCookieKeeper() {
#ifdef Q_OS_WIN
    return std::make_unique<CredentialManagerKeeper>();
#else
    return std::make_unique<QtKeychainKeeper>();
#endif
}

} // namespace corvanta
