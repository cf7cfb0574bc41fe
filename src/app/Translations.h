#pragma once

class QCoreApplication;

namespace corvanta {

// Installs Qt's own Chinese translations (its dialogs and standard buttons: 打开, 取消, 确定)
// on the application; false when they are not installed (qt6-translations-l10n on Debian).
bool installChineseTranslations(QCoreApplication& app);

} // namespace corvanta
