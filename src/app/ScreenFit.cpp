/*
 * Works out the area free for windows on a widget's screen, falling back to the primary screen
 * and, with no screen at all, to the rectangle 0,0 1024×768, and caps a dialog's requested size to
 * that area while keeping room for the window frame.
 */
#include "app/ScreenFit.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace corvanta {

QRect availableScreenArea(const QWidget* widget) {
    QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void fitDialogToScreen(QWidget* dialog, const QWidget* over) {
    const QRect area = availableScreenArea(over != nullptr ? over : dialog);
    // The title bar and borders the window manager adds around the dialog.
    constexpr int kFrameAllowance = 48;
    // A 600×900 hint on a 1280×800 area gives 600×752: the width keeps back half the allowance (24
    // pixels) and the height all of it (48). The max below keeps each side at least 1 pixel.
    const int width = std::min(dialog->sizeHint().width(), area.width() - kFrameAllowance / 2);
    const int height = std::min(dialog->sizeHint().height(), area.height() - kFrameAllowance);
    dialog->resize(std::max(width, 1), std::max(height, 1));
}

} // namespace corvanta
