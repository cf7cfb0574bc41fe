#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvanta {

// Shows messages in "信息：" boxes that have no owner and are not modal, so the window
// stays usable; the messages of one call appear one after another, each once the one
// before it is closed. Messages of a named group replace the group's boxes still open, so
// that repeating an action never stacks its answers.
void showMessages(const QStringList& messages, const std::string& group = {});
// One such message with a button beside OK that runs `action` and closes the box.
void showMessageWithAction(const QString& message, const QString& button,
                           std::function<void()> action, const std::string& group = {});

// Messages that background threads leave for the window thread, which shows them on its
// next tick. Shared with the threads, so it outlives the window if it must.
class Mailbox {
public:
    struct Letter {
        std::vector<std::string> messages;
        std::string group;  // see showMessages
        std::string action; // a button the window adds to the message ("" none)
    };
    void post(std::vector<std::string> messages, std::string group = {}, std::string action = {});
    std::vector<Letter> take();

private:
    std::mutex mutex_;
    std::vector<Letter> pending_;
};

} // namespace corvanta
