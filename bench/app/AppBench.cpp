// The window at the size of real keyword lists, on Qt's offscreen platform against the fake
// index service. Goals on the project's 2-core machines:
//   a 100k-line file imported and listed        under 0.3 s
//   100k rows posted by the query button        under 0.5 s
//   longest stall of the window thread during a 10k-row run at 15 workers   under 50 ms,
//   in the table's order and sorted by a figure column
// Arguments: [rows listed, default 100000] [rows of the timed run, default 10000].
//   resident memory with 100k rows listed and queried                       under 150 MB
//   清空列表 of 100k rows with figures, and 撤销 putting them back listed     under 0.3 s each
// Each line prints the figure, the goal and their ratio.

#include "FakeIndexService.h"
#include "WindowBench.h"
#include "app/FileDialog.h"
#include "app/MainWindow.h"
#include "app/ResultsModel.h"
#include "core/ResultsTable.h"
#include "core/Store.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace corvanta;

// Resident memory from the kernel's process status; 0 where there is none.
double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

std::string keywordFile(int lines) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("corvanta-bench-" + std::to_string(lines) + ".txt");
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < lines; ++i)
        out << (i % 3 == 0 ? "\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D" : "keyword") << i << "\r\n";
    return path.string();
}

// Clicks import with the file and returns the ms until every row is listed.
double importAndList(MainWindow& window, const std::string& file, int rows) {
    QElapsedTimer timer;
    timer.start();
    setNextFileDialogAnswer(QString::fromStdString(file));
    window.findChild<QPushButton*>("importButton")->click();
    bench::waitForEvents(
        [&] {
            window.refresh();
            return window.model().rowCount() >= rows;
        },
        60000);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The windows' settings go to a folder of the benchmark's own; closing during a run
    // does not ask.
    const QTemporaryDir settingsFolder;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    MainWindow::setNextCloseAnswer(true);
    const int bigRows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runRows = argc > 2 ? std::atoi(argv[2]) : 10000;

    fake::FakeIndexService::Options options;
    options.keepRequests = false; // the program's memory is measured, not the service's
    fake::FakeIndexService service(options);
    if (!service.start()) {
        std::fprintf(stderr, "the fake index service did not start: %s\n",
                     service.lastError().c_str());
        return 1;
    }
    std::printf("Window benchmark (offscreen), %d rows, fake service on loopback\n", bigRows);
    std::printf("  (resident at start: %.1f MB)\n", residentMegabytes());

    // Import and list.
    const std::string big = keywordFile(bigRows);
    {
        MainWindow window(QString::fromStdString(service.baseUrl()));
        window.show();
        bench::report("import and list 100k lines (ms)", importAndList(window, big, bigRows), 300,
                      "ms");

        // Posting: every request waits 60 s at the service, so the time is the posting's.
        service.setLatencyMs(60000);
        QElapsedTimer timer;
        timer.start();
        window.findChild<QPushButton*>("queryButton")->click();
        bench::report("post 100k rows with the query button (ms)",
                      static_cast<double>(timer.nsecsElapsed()) / 1e6, 500, "ms");
        window.close();
        service.setLatencyMs(0);
    }

    // 清空列表 and 撤销 of the big list with a figure in every row: the clear keeps the rows
    // for 撤销 (moved, not copied), which lists them again.
    {
        MainWindow window(QString::fromStdString(service.baseUrl()));
        window.show();
        importAndList(window, big, bigRows);
        QueryOutcome outcome;
        outcome.pc = "12345";
        outcome.mobile = "23456";
        outcome.overall = "35801";
        for (int row = 0; row < bigRows; ++row)
            window.table()->setOutcome(row, outcome);
        window.refresh();
        std::printf("  (resident with 100k rows listed: %.1f MB)\n", residentMegabytes());
        QElapsedTimer timer;
        timer.start();
        window.findChild<QAction*>("clearAction")->trigger();
        window.refresh();
        bench::report("clear 100k rows with figures (ms)",
                      static_cast<double>(timer.nsecsElapsed()) / 1e6, 300, "ms");
        std::printf("  (resident with the cleared rows kept for 撤销: %.1f MB)\n",
                    residentMegabytes());
        timer.start();
        window.findChild<QAction*>("undoAction")->trigger();
        window.refresh();
        bench::report("undo the clear: 100k rows back and listed (ms)",
                      static_cast<double>(timer.nsecsElapsed()) / 1e6, 300, "ms");
        if (window.model().rowCount() != bigRows)
            std::printf("  (undo listed %d rows, not %d)\n", window.model().rowCount(), bigRows);
        window.close();
    }

    // The window thread during a run: a 10 ms timer's longest gap between two ticks, with
    // the list in the table's order and sorted by a figure column (sorted again on every
    // tick as outcomes arrive).
    const auto longestStall = [&](bool sorted, bool withStore = false) {
        // CORVANTA_BENCH_ENDPOINT: a service in another process (the fake executable), so
        // that the service's own threads do not share this process.
        const QString external = qEnvironmentVariable("CORVANTA_BENCH_ENDPOINT");
        // With a store of its own: the answers and the list go into it as they come.
        const QTemporaryDir storeFolder;
        std::shared_ptr<Store> store;
        if (withStore) {
            Error error;
            if (auto opened =
                    Store::open((storeFolder.path() + "/store.sqlite").toStdString(), error))
                store = std::move(opened->store);
        }
        // No pace: the bench times the window, not the account's turns.
        MainWindow window(external.isEmpty() ? QString::fromStdString(service.baseUrl()) : external,
                          store, 0.0);
        window.show();
        importAndList(window, keywordFile(runRows), runRows);
        if (sorted)
            window.model().sort(OverallColumn, Qt::DescendingOrder);
        window.findChild<QLineEdit*>("cookieEdit")->setText("BDUSS=corvanta-demo");
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        std::vector<std::pair<qint64, qint64>> gaps; // (gap, when) of gaps over 40 ms
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.restart();
            if (gap > 40)
                gaps.emplace_back(gap, clock.elapsed());
            longestGap = std::max(longestGap, gap);
        });
        QElapsedTimer run;
        run.start();
        window.findChild<QPushButton*>("queryButton")->click();
        sinceTick.start();
        ticker.start(10);
        bench::waitForEvents([&] { return !window.engine().running(); }, 600000);
        ticker.stop();
        const double seconds = static_cast<double>(run.elapsed()) / 1000.0;
        std::printf("  (%s: the run took %.1f s, %.0f requests per second)\n",
                    sorted ? "sorted" : "unsorted", seconds, runRows / seconds);
        for (const auto& [gap, when] : gaps)
            std::printf("  gap %lld ms at %lld ms\n", gap, when);
        window.close();
        return static_cast<double>(std::max<qint64>(longestGap, 1));
    };
    const double unsortedStall = longestStall(false);
    const double sortedStall = longestStall(true);
    const double storeStall = longestStall(false, true);
    const std::string runText = std::to_string(runRows / 1000) + "k rows";
    bench::report(("longest window-thread stall, " + runText + " at 15 workers (ms)").c_str(),
                  unsortedStall, 50, "ms");
    bench::report(("longest stall, " + runText + " sorted by a figure column (ms)").c_str(),
                  sortedStall, 50, "ms");
    std::printf("%-58s %10.2f     sorted / unsorted stall\n", "sorting's cost to the window",
                sortedStall / unsortedStall);
    bench::report(("longest stall, " + runText + ", answers and list kept in a store (ms)").c_str(),
                  storeStall, 50, "ms");

    // Memory with the big list listed and queried.
    {
        MainWindow window(QString::fromStdString(service.baseUrl()), {}, 0.0);
        window.show();
        importAndList(window, big, bigRows);
        std::printf("  (resident after listing: %.1f MB)\n", residentMegabytes());
        window.findChild<QLineEdit*>("cookieEdit")->setText("BDUSS=corvanta-demo");
        window.findChild<QPushButton*>("queryButton")->click();
        bench::waitForEvents([&] { return window.engine().progress().finished(); }, 1800000);
        window.refresh();
        bench::report("resident memory, 100k rows listed and queried (MB)", residentMegabytes(),
                      150, "MB");
        window.close();
    }
    std::filesystem::remove(big);
    service.stop();
    return 0;
}
