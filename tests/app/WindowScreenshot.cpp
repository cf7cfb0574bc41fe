// Saves a picture of the window with sample rows queried from the fake index service, for
// the README: window_screenshot OUT.png [KEYWORDS.txt] [--maximized | --chart]. With
// --chart, the picture is of the 趋势图 window of the first three rows over the last 90 days.
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another (scripts/screenshot.sh
// uses a virtual X display, with QT_SCALE_FACTOR=2 for the picture at 200% scaling).
#include "FakeIndexService.h"
#include "app/FileDialog.h"
#include "app/MainWindow.h"
#include "app/ResultsModel.h"
#include "app/Translations.h"
#include "app/TrendChart.h"
#include "app/TrendWindow.h"
#include "app/WindowSettings.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_screenshot OUT.png [KEYWORDS.txt]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bool maximized = false, chart = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--maximized")
            maximized = true;
        else if (std::string(argv[i]) == "--chart")
            chart = true;
        else
            rest.push_back(argv[i]);
    }
    argc = static_cast<int>(rest.size());
    argv = rest.data();
    QApplication app(argc, argv);
    // The import makes the keyword file's folder the current one: the picture's path is
    // taken before.
    const QString out = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    // A first start: the user's own settings are neither read nor changed.
    const QTemporaryDir settingsFolder;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    corvanta::installChineseTranslations(app);
    QFont font = QApplication::font();
    font.setPixelSize(12);
    QApplication::setFont(font);

    std::string keywords = argc > 2 ? argv[2] : "";
    if (keywords.empty()) {
        keywords = (std::filesystem::temp_directory_path() / "corvanta-screenshot.txt").string();
        std::ofstream(keywords, std::ios::binary)
            << "手机\r\n笔记本电脑\r\n旅游攻略\r\n新能源汽车\r\n咖啡机\r\nseo\r\n跑步鞋\r\n"
               "考研\r\n二手房\r\n露营装备\r\n不存在的词\r\n";
    }
    corvanta::fake::FakeIndexService service;
    service.setUnknownKeywords({"不存在的词"});
    if (!service.start()) {
        std::fprintf(stderr, "the fake index service did not start\n");
        return 1;
    }
    // A fast pace: the fake service blocks no one, and the picture needs the run done.
    corvanta::MainWindow window(QString::fromStdString(service.baseUrl()), {}, 50.0);
    if (maximized) {
        // Without a window manager to maximise it, the window takes the screen's work area.
        window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        window.showMaximized();
    } else {
        window.show();
    }
    corvanta::setNextFileDialogAnswer(QString::fromStdString(keywords));
    window.findChild<QPushButton*>("importButton")->click();
    QElapsedTimer timer;
    timer.start();
    while (window.model().rowCount() == 0 && timer.elapsed() < 10000)
        QTest::qWait(20);
    window.findChild<QLineEdit*>("cookieEdit")->setText("BDUSS=corvanta-demo");
    window.findChild<QPushButton*>("queryButton")->click();
    while (!window.engine().progress().finished() && timer.elapsed() < 60000)
        QTest::qWait(20);
    window.refresh();
    QTest::qWait(100);
    if (chart) {
        corvanta::AdvancedSettings quarter;
        quarter.requestsPerSecond = 0;
        quarter.days = 90;
        window.setAdvancedSettings(quarter);
        auto* list = window.findChild<QTableView*>("keywordList");
        for (int row = 0; row < 3; ++row)
            list->selectionModel()->select(window.model().index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        window.findChild<QAction*>("trendAction")->trigger();
        auto* trends = window.findChild<corvanta::TrendWindow*>("trendWindow");
        while (trends && trends->fetching() && timer.elapsed() < 90000)
            QTest::qWait(20);
        // The chart is drawn on its own thread: the picture of every line, not 正在绘制….
        while (trends && !trends->chart().drawn() && timer.elapsed() < 90000)
            QTest::qWait(20);
        QTest::qWait(200);
        const bool saved = trends && trends->grab().save(out);
        std::printf("%s %s (the chart: %s)\n", saved ? "saved" : "could not save", argv[1],
                    trends ? trends->statusText().toStdString().c_str() : "no window");
        window.close();
        return saved ? 0 : 1;
    }
    const bool saved = window.grab().save(out);
    std::printf("%s %s (%dx%d at scale %.1f, %s)\n", saved ? "saved" : "could not save", argv[1],
                window.width(), window.height(), window.devicePixelRatioF(),
                window.captionText().toStdString().c_str());
    window.close();
    return saved ? 0 : 1;
}
