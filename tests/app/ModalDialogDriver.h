#pragma once
// Drives a modal dialog that a click is about to open, without assuming when it opens: the
// click runs the dialog's own event loop, so the test cannot act after it, only from a timer.
// A fixed one-shot timer fires too early on a busy or sanitized build and the dialog then
// waits forever; this polls until the dialog is there, acts on it once, and closes whatever
// modal dialog is still open when its time runs out, so that the call that opened it returns
// and the test fails saying what it waited for instead of hanging.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace corvanta {

class ModalDialogDriver {
public:
    // `what` names the dialog in a failure; `act` runs on it once it is the active modal widget
    // and `matches` holds for it. Within `timeoutMs` of construction `act` must have run and the
    // dialog must have closed; after that every modal dialog is closed as it appears.
    ModalDialogDriver(QString what, std::function<void(QWidget*)> act,
                      std::function<bool(QWidget*)> matches = {}, int timeoutMs = 60000)
        : what_(std::move(what)), act_(std::move(act)), matches_(std::move(matches)),
          timeoutMs_(timeoutMs) {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(10);
    }
    ~ModalDialogDriver() {
        timer_.stop();
        if (!acted_)
            ADD_FAILURE() << "no " << what_.toStdString() << " opened within " << timeoutMs_
                          << " ms";
    }
    ModalDialogDriver(const ModalDialogDriver&) = delete;
    ModalDialogDriver& operator=(const ModalDialogDriver&) = delete;

    bool acted() const { return acted_; }

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        // Acted on only once shown and active: keys sent before reach no focused widget.
        if (!acted_ && modal && modal->isVisible() && modal->isActiveWindow() &&
            (!matches_ || matches_(modal))) {
            acted_ = true;
            dialog_ = modal;
            const bool failedBefore = testing::Test::HasFailure();
            act_(modal);
            // A failed assertion inside `act` returns before the dialog was answered.
            if (!failedBefore && testing::Test::HasFailure() && dialog_ && dialog_->isVisible())
                close(dialog_);
            return;
        }
        if (clock_.elapsed() <= timeoutMs_)
            return;
        if (!timedOut_) {
            timedOut_ = true;
            if (acted_ && dialog_ && dialog_->isVisible())
                ADD_FAILURE() << "the " << what_.toStdString() << " was still open after "
                              << timeoutMs_ << " ms; closing it";
        }
        if (modal)
            close(modal);
    }
    static void close(QWidget* widget) {
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            dialog->reject();
        else
            widget->close();
    }

    QString what_;
    std::function<void(QWidget*)> act_;
    std::function<bool(QWidget*)> matches_;
    int timeoutMs_;
    QElapsedTimer clock_;
    QTimer timer_;
    QPointer<QWidget> dialog_;
    bool acted_ = false;
    bool timedOut_ = false;
};

} // namespace corvanta
