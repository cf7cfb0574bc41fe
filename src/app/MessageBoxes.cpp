/*
 * Keeps one owner window in a function-local QPointer and builds self-deleting "信息：" boxes
 * parented to it. A list of messages shows as a chain: each box's finished signal opens a box for
 * the rest. A group name is stored as a dynamic property on each box, so showMessages can find and
 * close that group's visible top-level boxes before showing new ones. showMessageWithAction uses
 * that closing, with an empty list, before showing its own box with an extra button.
 */
#include "app/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace corvanta {

namespace {

// The QPointer clears itself when the owner is destroyed, so boxes made afterwards get no parent
// and are not modal.
QPointer<QWidget>& messageOwnerWindow() {
    static QPointer<QWidget> owner;
    return owner;
}

// A message box of the owner's: modal to it, in front of it and centred on it when shown.
QMessageBox* ownedMessageBox(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, "信息：", text, QMessageBox::Ok,
                                messageOwnerWindow().data());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal only when there is an owner; with none the box blocks nothing.
    box->setWindowModality(messageOwnerWindow() ? Qt::WindowModal : Qt::NonModal);
    return box;
}

// Each call shows the first message and keeps the rest for when that box finishes; an empty list
// ends the chain.
void showChain(const QStringList& messages, const QString& group) {
    if (messages.isEmpty())
        return;
    QMessageBox* box = ownedMessageBox(messages.front());
    box->setProperty("messageGroup", group);
    const QStringList rest = messages.mid(1);
    // The rest and the group are captured by value because the box outlives this call.
    QObject::connect(box, &QMessageBox::finished, [rest, group] { showChain(rest, group); });
    box->show();
}

} // namespace

void setMessageOwner(QWidget* window) {
    messageOwnerWindow() = window;
}

void showMessages(const QStringList& messages, const std::string& group) {
    const QString name = QString::fromStdString(group);
    if (!name.isEmpty()) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible() && box->property("messageGroup").toString() == name) {
                // Disconnected first so that closing this box does not start the rest of the chain
                // it belonged to.
                QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
                box->close();
            }
        }
    }
    showChain(messages, name);
}

void showMessageWithAction(const QString& message, const QString& button,
                           std::function<void()> action, const std::string& group) {
    // With an empty list this only closes the group's open boxes; showChain returns at once.
    showMessages({}, group); // closes the group's boxes still open
    QMessageBox* box = ownedMessageBox(message);
    box->setProperty("messageGroup", QString::fromStdString(group));
    QPushButton* extra = box->addButton(button, QMessageBox::ActionRole);
    extra->setObjectName("messageAction");
    // The box is the connection's context, so the connection goes when the box deletes itself on
    // close.
    QObject::connect(extra, &QPushButton::clicked, box, [action = std::move(action)] { action(); });
    box->show();
}

} // namespace corvanta
