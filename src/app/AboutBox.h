#pragma once

#include <QString>

class QWidget;

namespace corvanta {

// The "关于 Corvanta" box: the version, Corvanta's own licence and the libraries it carries
// with theirs, and where their licence texts are. Not modal; one at a time.
void showAboutBox(QWidget* parent);

// The box's text (rich text).
QString aboutText();

} // namespace corvanta
