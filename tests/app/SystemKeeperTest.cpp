// 记住cookie through the real qtkeychain on a machine without a Secret Service (no D-Bus
// session, as on CI or a server): the window says in its status line that the store is not
// available and keeps the cookie nowhere, neither in a store nor in the settings file.
#include "app/MainWindow.h"
#include "app/WindowSettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace corvanta {
namespace {

bool keeperSettles(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000)
            return false;
        QTest::qWait(10);
    }
    return true;
}

QByteArray fileNow() {
    QFile file(openWindowSettings()->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SystemKeeperWithoutSecretService, TheWindowSaysSoAndKeepsNothing) {
    {
        const std::unique_ptr<QSettings> store = openWindowSettings();
        store->clear();
        store->setValue("cookie", "BDUSS=plain-secret");
        store->setValue("advanced/rememberCookie", true);
        store->setValue("advanced/paceVersion", 2);
        store->sync();
    }
    auto window = std::make_unique<MainWindow>("http://127.0.0.1:9");
    window->show();
    auto* box = window->findChild<QLineEdit*>("cookieEdit");
    EXPECT_EQ(box->text(), "BDUSS=plain-secret");
    EXPECT_FALSE(fileNow().contains("plain-secret"));
    ASSERT_TRUE(keeperSettles([&] { return !window->keeperProblem().isEmpty(); }));
    EXPECT_TRUE(window->keeperProblem().startsWith("系统的凭据存储不可用"))
        << window->keeperProblem().toStdString();
    RecordProperty("problem", window->keeperProblem().toStdString());
    window->refresh();
    EXPECT_EQ(window->statusText(), window->keeperProblem());

    box->setText("BDUSS=typed-secret");
    bool closed = false;
    QObject::connect(window.get(), &MainWindow::closed, [&closed] { closed = true; });
    window->close();
    EXPECT_TRUE(keeperSettles([&] { return closed; }));
    window.reset();
    EXPECT_FALSE(fileNow().contains("secret")) << fileNow().toStdString();

    auto next = std::make_unique<MainWindow>("http://127.0.0.1:9");
    next->show();
    ASSERT_TRUE(keeperSettles([&] { return !next->readingSecrets(); }));
    EXPECT_EQ(next->findChild<QLineEdit*>("cookieEdit")->text(), "");
    EXPECT_FALSE(next->keeperProblem().isEmpty());
}

} // namespace
} // namespace corvanta

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // No session bus to find: not from the environment, an X display or the runtime folder
    // (a developer's desktop keyring is never touched).
    const QTemporaryDir runtimeFolder;
    qputenv("XDG_RUNTIME_DIR", runtimeFolder.path().toUtf8());
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        qunsetenv(name);
    QApplication app(argc, argv);
    const QTemporaryDir settingsFolder;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
