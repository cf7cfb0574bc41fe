#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QWidget;

namespace corvanta {

// The window that owns the message boxes: each box is modal to it, stands in front of it
// (its transient parent) and opens centred on it, so that a click on the window never
// buries a warning. None (or once it is gone): the boxes have no owner.
void setMessageOwner(QWidget* window);

// Shows messages in "信息：" boxes of the owner's; the messages of one call appear one after
// another, each once the one before it is closed. Messages of a named group replace the
// group's boxes still open, so that repeating an action never stacks its answers.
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
