#pragma once

// Where 记住cookie keeps the window's secrets (the cookie box's text, the accounts of 高级设置):
// the system's credential store, never the settings file. On Windows the Credential Manager,
// elsewhere the desktop's Secret Service (or KWallet) through qtkeychain. Tests put an
// in-memory keeper in its place.

#include <QString>
#include <functional>
#include <memory>

namespace corvanta {

// What one of a keeper's calls came to.
struct KeeperAnswer {
    enum class Outcome {
        Done,       // kept, read or erased
        Missing,    // nothing is kept under the name (a read or an erase)
        Unavailable // no store, a locked or refused one, or any other failure
    };
    Outcome outcome = Outcome::Done;
    QString secret;  // a read's text
    QString problem; // Unavailable: the store's reason as it gives it
};

// Each call answers later on the thread that made it (the window's), never within the call
// and never once the keeper is gone; the calls are carried out in the order they were made.
class CookieKeeper {
public:
    using Answer = std::function<void(const KeeperAnswer&)>;
    virtual ~CookieKeeper() = default;
    virtual void read(const QString& name, Answer answer) = 0;
    virtual void write(const QString& name, const QString& secret, Answer answer) = 0;
    virtual void erase(const QString& name, Answer answer) = 0;
};

// The system's credential store, under the service name "Corvanta".
std::unique_ptr<CookieKeeper> makeSystemCookieKeeper();

} // namespace corvanta
