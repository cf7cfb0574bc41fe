#pragma once

// An in-memory credential store for the window's tests, where the system's is not there (CI
// has no Secret Service). One store for every window of the process, so that a second window
// finds what the first kept; each call answers as the real one does: later, on the window's
// thread. It can refuse every call (no store on the machine) and hold its reads back (a store
// slow to answer) until released.

#include "app/CookieKeeper.h"
#include "app/MainWindow.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace corvanta {

struct MemorySecrets {
    std::map<QString, QString> kept;
    bool available = true;
    bool holdReads = false;
    std::vector<std::function<void()>> heldReads;

    static MemorySecrets& shared() {
        static MemorySecrets secrets;
        return secrets;
    }
    void reset() {
        kept.clear();
        available = true;
        holdReads = false;
        heldReads.clear();
    }
    // Answers the reads held back, with what the store holds now.
    void releaseReads() {
        holdReads = false;
        const std::vector<std::function<void()>> reads = std::move(heldReads);
        heldReads.clear();
        for (const auto& read : reads)
            read();
    }
};

class MemoryCookieKeeper : public CookieKeeper {
public:
    void read(const QString& name, Answer answer) override {
        auto reply = [guard = QPointer<QObject>(&guard_), name, answer = std::move(answer)] {
            MemorySecrets& secrets = MemorySecrets::shared();
            KeeperAnswer result;
            if (!secrets.available)
                result = refusal();
            else if (const auto found = secrets.kept.find(name); found != secrets.kept.end())
                result.secret = found->second;
            else
                result.outcome = KeeperAnswer::Outcome::Missing;
            later(guard, answer, result);
        };
        if (MemorySecrets::shared().holdReads)
            MemorySecrets::shared().heldReads.push_back(std::move(reply));
        else
            reply();
    }
    void write(const QString& name, const QString& secret, Answer answer) override {
        MemorySecrets& secrets = MemorySecrets::shared();
        if (secrets.available)
            secrets.kept[name] = secret;
        later(&guard_, std::move(answer), secrets.available ? KeeperAnswer{} : refusal());
    }
    void erase(const QString& name, Answer answer) override {
        MemorySecrets& secrets = MemorySecrets::shared();
        KeeperAnswer result;
        if (!secrets.available)
            result = refusal();
        else if (secrets.kept.erase(name) == 0)
            result.outcome = KeeperAnswer::Outcome::Missing;
        later(&guard_, std::move(answer), result);
    }

    // Every window made from now on keeps its secrets in the shared in-memory store.
    static void install() {
        MainWindow::setCookieKeeperMaker([] { return std::make_unique<MemoryCookieKeeper>(); });
    }

private:
    static KeeperAnswer refusal() {
        KeeperAnswer result;
        result.outcome = KeeperAnswer::Outcome::Unavailable;
        result.problem = "no credential store in this test";
        return result;
    }
    static void later(QPointer<QObject> guard, Answer answer, KeeperAnswer result) {
        if (guard)
            QMetaObject::invokeMethod(
                guard.data(), [answer = std::move(answer), result] { answer(result); },
                Qt::QueuedConnection);
    }

    QObject guard_;
};

} // namespace corvanta
