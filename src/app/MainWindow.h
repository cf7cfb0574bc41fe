#pragma once

#include "app/FileDialog.h"
#include "app/MessageBoxes.h"
#include "app/WindowSettings.h"
#include "core/QueryEngine.h"
#include "core/SeriesExport.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace corvanta {

class ResultsModel;
class ResultsTable;
class WindowInputs;
class WindowEvents;

// The program's one window: the results list, the period, worker count and cookie inputs,
// the import, query, export and test buttons, and the banner. It is a front end over the
// core: it hands the engine typed settings and shows what the core reports. At its default
// size every control stands where it always has; a larger window gives the list the room.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // The client area of a 583 x 547 window with a single border and a caption.
    static constexpr int kClientWidth = 577;
    static constexpr int kClientHeight = 518;

    // `serviceBase`: the index service's base address (http or https, no trailing "/").
    // Starts with the settings the last session left (see WindowSettings).
    explicit MainWindow(QString serviceBase, QWidget* parent = nullptr);
    ~MainWindow() override;

    std::shared_ptr<ResultsTable> table() const { return table_; }
    QueryEngine& engine() { return *engine_; }
    ResultsModel& model() { return *model_; }
    FileDialogSettings& fileDialog() { return fileDialog_; }
    const AdvancedSettings& advancedSettings() const { return advanced_; }
    // Takes new settings for the next run; false (nothing changes) while a run goes.
    bool setAdvancedSettings(const AdvancedSettings& settings);
    // The window's caption: "Corvanta", with the run's progress or its outcome.
    QString captionText() const;
    // The status line under the list.
    QString statusText() const;
    // Brings the list, the caption and the pending messages up to date now (the window's
    // tick does it every 50 ms).
    void refresh();
    // Imports the files one after another on a thread of their own (as a drop does).
    void importFiles(const QStringList& paths);
    // The selected rows as tab-separated text with the titles first (what Ctrl+C copies).
    QString selectedRowsText() const;

    // Where the banner sends the browser; tests replace the opener.
    static constexpr const char* kHomePage = "https://github.com/corvanta/corvanta/releases";
    static void setBrowserOpener(std::function<void(const QString&)> opener);
    // Tests: the answer the next "stop the run and close?" question gets without showing.
    static void setNextCloseAnswer(std::optional<bool> close);

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildControls();
    void buildListActions();
    void placeControls();
    void makeEngine();
    // The run's settings as the controls and the advanced settings give them, checked; none,
    // with the reason shown, when a value cannot be used. `withThreads`: the thread count is
    // read too (a daily export has no use for it).
    std::optional<RunSettings> checkedRunSettings(bool withThreads);
    void rebuildTable(bool trendColumns);
    void setColumnWidths();
    void importKeywordFile();
    void queryOrStop();
    void startRun(const std::vector<int>* rows);
    // Posts the press's rows (all that need asking when `rows` is null).
    void postRun(const std::vector<int>* rows, bool fresh);
    // Asks the service on a thread of its own which keywords of the rows it does not index,
    // then posts the rest (the given rows, or all that need asking when `given` is false).
    void startWordCheck(std::vector<int> rows, bool given);
    void exportDailySeries();
    // Asks where to save the fetched series and writes them (the window thread's part).
    void saveDailySeries(const std::vector<KeywordSeries>& series);
    // Whether the window's engine job (the not-indexed check or a daily-series fetch) runs.
    bool jobRunning() const { return checking_ || fetchingSeries_; }
    void endJob();
    void exportList();
    void testCookie();
    void requeryFailedRows();
    void copySelectedRows();
    void deleteSelectedRows();
    void clearList();
    void removeDuplicateKeywords();
    void showAdvancedSettings();
    bool removeRows(const std::vector<int>& rows);
    std::vector<int> selectedTableRows() const;
    void updateCaption();
    // The tick's work: the list (sorted now when `now`), the messages, the caption.
    void tickWork(bool now);
    void updateQueryButton();
    void saveSettings();
    void loadSettings();
    void showCookieSummary(const QString& text);
    // False, with a message, when the cookie box holds a copied request that cannot be read.
    bool cookieBoxReadable();

    QString serviceBase_;
    std::shared_ptr<ResultsTable> table_;
    std::shared_ptr<WindowInputs> inputs_;
    std::unique_ptr<QueryEngine> engine_;
    std::shared_ptr<Mailbox> mailbox_;
    std::unique_ptr<WindowEvents> events_;
    FileDialogSettings fileDialog_;
    AdvancedSettings advanced_;
    QString importFolder_, exportFolder_;
    ResultsModel* model_ = nullptr;
    QTimer tick_;
    bool ranOnce_ = false;
    bool posting_ = false; // a press is posting rows (events are pumped meanwhile)
    // One engine job at a time on a thread of its own; when it ends it leaves what the window
    // thread is to do with its result in jobResult_, which the tick takes and runs (and then
    // joins the thread, which has nothing left to do by then). jobStop_ ends the job: 停止,
    // closing the window, or the engine's cancel (which sets it for a daily fetch).
    std::thread job_;
    std::atomic<bool> jobStop_{false};
    std::mutex jobResultMutex_;
    std::function<void()> jobResult_;
    void handBack(std::function<void()> onWindowThread);
    bool checking_ = false;       // the not-indexed check before a run
    bool fetchingSeries_ = false; // the daily series of the list's keywords
    bool closing_ = false;        // the window closed: a job's result is not shown
    std::atomic<int> seriesDone_{0}, seriesTotal_{0};
    std::shared_ptr<std::atomic<int>> cookieTests_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> imports_ = std::make_shared<std::atomic<int>>(0);
    QElapsedTimer runClock_; // since the run started
    int numberWidth_ = 0;    // the number column's width for the widest number listed

    QLabel* bannerLabel_ = nullptr;
    QTableView* keywordList_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QLabel* periodLabel_ = nullptr;
    QComboBox* periodCombo_ = nullptr;
    QLabel* threadCountLabel_ = nullptr;
    QLineEdit* threadCountEdit_ = nullptr;
    QPushButton* queryButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QLabel* cookieLabel_ = nullptr;
    QLineEdit* cookieEdit_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QLabel* contactLabel_ = nullptr;
    QLabel* noticeLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* cookieSummary_ = nullptr;  // what the cookie box holds, without its secrets
    QAction* requeryAction_ = nullptr; // the list's context menu: "重新查询失败的行"
};

} // namespace corvanta
