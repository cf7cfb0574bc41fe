#pragma once

#include <QStringList>
#include <functional>
#include <string>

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

} // namespace corvanta
