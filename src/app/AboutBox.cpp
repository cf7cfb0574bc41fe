/*
 * Builds the about box's rich text and shows it as a single non-modal box. A second call while the
 * box is open raises that box rather than opening another.
 */
#include "app/AboutBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace corvanta {

// The version is HTML-escaped because the text is shown as rich text. The Qt version comes from
// qVersion(), so it is the library loaded at run time.
QString aboutText() {
    return QString("<p><b>Corvanta %1</b><br>关键词搜索指数均值查询</p>"
                   "<p>本软件免费开源，以 MIT 许可证发布。</p>"
                   "<p>本软件使用了以下第三方库，各自遵循其许可证：<br>"
                   "Qt %2（LGPL-3.0，以动态库形式随附，可替换为同版本的自行构建；源代码见 "
                   "Debian 12 的 qt6-base 源码包）<br>"
                   "libcurl（curl 许可证）、PCRE2（BSD）、zlib 与 minizip（zlib 许可证）、"
                   "Expat（MIT）、libxlsxwriter（BSD）、nlohmann-json（MIT）、"
                   "GCC 与 mingw-w64 运行库（GPL-3.0 附运行库例外）</p>"
                   "<p>许可证全文在程序所在文件夹的 LICENSE.txt 与 licenses 文件夹中。</p>")
        .arg(QApplication::applicationVersion().toHtmlEscaped(), QString(qVersion()));
}

void showAboutBox(QWidget* parent) {
    // QPointer clears itself when the box is deleted on close, so `open` is non-null only while a
    // box is on screen.
    static QPointer<QMessageBox> open;
    if (open) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* box =
        new QMessageBox(QMessageBox::NoIcon, "关于 Corvanta", aboutText(), QMessageBox::Ok, parent);
    box->setObjectName("aboutBox");
    box->setTextFormat(Qt::RichText);
    box->setIconPixmap(QApplication::windowIcon().pixmap(48, 48));
    // Deleting on close frees the box and, through the QPointer, lets the next call build a fresh
    // one.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    open = box;
    box->show();
}

} // namespace corvanta
