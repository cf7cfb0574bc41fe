#pragma once

// Dialogs sized to the screen they open on, so that no button ends up off a small screen
// at a large scaling.

class QWidget;
class QRect;

namespace corvanta {

// The area free for windows on the screen of `widget` (the primary screen without one).
QRect availableScreenArea(const QWidget* widget);

// Gives the dialog the size it asks for, but no more than the available area of the screen
// of `over` (or its own) allows, leaving room for the window frame.
void fitDialogToScreen(QWidget* dialog, const QWidget* over);

} // namespace corvanta
