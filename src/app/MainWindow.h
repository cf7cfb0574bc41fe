#pragma once

#include "app/CookieKeeper.h"
#include "app/FileDialog.h"
#include "app/MessageBoxes.h"
#include "app/RunPresenter.h"
#include "app/TrendWindow.h"
#include "app/WindowSettings.h"
#include "core/ExportCommand.h"
#include "core/QueryEngine.h"

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace corvanta {

class ResultsModel;
class ResultsTable;
class Store;

// The program's one window: the results list, the period, worker count and cookie inputs,
// the import, query, export and test buttons, and the banner. It lays out the controls,
// takes the user's actions and opens the dialogs; its RunPresenter owns the runs and tells
// it what to show. At its default size every control stands where it always has; a larger
// window gives the list the room.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // The client area of a 583 x 547 window with a single border and a caption.
    static constexpr int kClientWidth = 577;
    static constexpr int kClientHeight = 518;
    // How long a closed window waits for the credential store to keep the cookie.
    static constexpr int kKeeperCloseWaitMs = 10000;

    // `serviceBase`: the index service's base address (http or https, no trailing "/").
    // `store`: where the runs keep their answers and take them from; none: nothing is kept.
    // `rate`: the requests per second per account for this session instead of the settings'
    // (the command line's --rate; not saved).
    // Starts with the settings the last session left (see WindowSettings).
    explicit MainWindow(QString serviceBase, std::shared_ptr<Store> store = {},
                        std::optional<double> rate = std::nullopt, QWidget* parent = nullptr);
    ~MainWindow() override;

    std::shared_ptr<ResultsTable> table() const { return presenter_->table(); }
    QueryEngine& engine() { return presenter_->engine(); }
    ResultsModel& model() { return *presenter_->model(); }
    RunPresenter& presenter() { return *presenter_; }
    FileDialogSettings& fileDialog() { return fileDialog_; }
    const AdvancedSettings& advancedSettings() const { return advanced_; }
    // Takes new settings for the next run; false (nothing changes) while a run goes.
    bool setAdvancedSettings(const AdvancedSettings& settings);
    // The window's caption: "Corvanta", with the run's progress or its outcome.
    QString captionText() const;
    // The status line under the list.
    QString statusText() const;
    // Takes the runs' events that came and brings the list and the caption up to date now
    // (the events arrive on their own; the list follows every 50 ms).
    void refresh();
    // Imports the files one after another on a thread of their own (as a drop does).
    void importFiles(const QStringList& paths);
    // The selected rows as tab-separated text with the titles first (what Ctrl+C copies).
    QString selectedRowsText() const;

    // What 撤销 (Ctrl+Z) can undo (see RunPresenter): the last deletes, clears and dedupes.
    static constexpr int kUndoActions = RunPresenter::kUndoActions;
    static constexpr int kUndoRows = RunPresenter::kUndoRows;
    int undoCount() const;

    // Where the banner sends the browser; tests replace the opener.
    static constexpr const char* kHomePage = "https://github.com/corvanta/corvanta/releases";
    static void setBrowserOpener(std::function<void(const QString&)> opener);
    // Tests: the answer the next "stop the run and close?" question gets without showing.
    static void setNextCloseAnswer(std::optional<bool> close);
    // Where the windows made from now on keep 记住cookie's secrets; none: the system's
    // credential store (makeSystemCookieKeeper). Tests give an in-memory one.
    static void setCookieKeeperMaker(std::function<std::unique_ptr<CookieKeeper>()> maker);
    // Why the credential store could not keep or give the remembered cookie (in Chinese), or
    // empty; the status line and 高级设置 show it.
    QString keeperProblem() const { return keeperProblem_; }
    // Whether the remembered cookie or accounts are still being read from the store.
    bool readingSecrets() const { return secretReads_ > 0; }

signals:
    // The window closed, and the credential store has answered the calls its closing made
    // (or did not within kKeeperCloseWaitMs).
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
    // The run's settings as the controls and the advanced settings give them, checked; none,
    // with the reason shown, when a value cannot be used. `withThreads`: the thread count is
    // read too (a daily export has no use for it).
    std::optional<RunSettings> checkedRunSettings(bool withThreads);
    // The list shows the presenter's model (a new one when the trend columns come or go).
    void showModel();
    void setColumnWidths();
    void fitFigureColumns();
    void buildKeyboard();
    void importKeywordFile();
    void queryOrStop();
    void startRun(const std::vector<int>* rows);
    void exportDailySeries();
    // Asks where to save the fetched series and writes them (the window thread's part).
    void saveDailySeries(const std::vector<KeywordSeries>& series);
    // What the daily export and the chart fetch with: the checked settings and the days (the
    // settings' date range when set, else their days or the period's, ending yesterday).
    // None, with the reason shown, when the cookie box, a setting or the period is not usable.
    struct SeriesPlan {
        RunSettings run;
        std::chrono::sys_days from, to;
    };
    std::optional<SeriesPlan> seriesPlan();
    // 趋势图: the selected rows' series drawn in a window of their own.
    void showTrendChart();
    // Whether a run of the core's (the not-indexed check, a daily-series fetch or the
    // chart's) goes.
    bool jobRunning() const {
        return presenter_->checking() || presenter_->seriesRunning() ||
               (trendWindow_ && trendWindow_->fetching());
    }
    void exportList();
    void testCookie();
    // 仍然使用: the store's ledger forgets the rests and refusals of the run's accounts.
    void useRestingAccounts();
    void requeryFailedRows();
    void copySelectedRows();
    void deleteSelectedRows();
    void clearList();
    void removeDuplicateKeywords();
    // The list kept in the store: a new one, or one opened again (the rows shown until now
    // stay in their list).
    void newList();
    void openList(std::int64_t id);
    void fillRecentListsMenu();
    bool listBusy();
    void showAdvancedSettings();
    // The 账号 window for the accounts of `settings` (else the cookie box's), over the dialog.
    void showAccounts(const AdvancedSettings& settings);
    // Removes the rows (an action 撤销 can undo); false, with the reason shown, during a run.
    bool removeRows(const std::vector<int>& rows);
    // 撤销: the last removal's rows go back where they were.
    void undoRemoval();
    void updateUndoAction();
    std::vector<int> selectedTableRows() const;
    void updateCaption();
    // New rows are listed: the number column and the caption follow them.
    void rowsListed();
    // The number column widens for numbers that would not fit (100000 and up).
    void fitNumberColumn();
    void updateQueryButton();
    void saveSettings();
    void loadSettings();
    SettingValues settingValues() const;
    // 记住cookie: the secrets' text as the window has it ("cookie": the box, "accounts":
    // 高级设置's).
    QString secretText(const QString& name) const;
    // Keeps the secret's text in the store (an empty one is erased there).
    void keepSecret(const QString& name);
    void eraseSecret(const QString& name);
    // Reads the remembered secret; the box (or the accounts) take it if still empty.
    void readSecret(const QString& name);
    // Keeps what changed since the store last had it, or erases both when the settings file
    // says not to keep them (another window turned 记住cookie off).
    void saveSecrets();
    void callKeeper(const std::function<void(CookieKeeper::Answer)>& call,
                    std::function<void(const KeeperAnswer&)> then);
    void keeperFailed(const QString& problem);
    // True, with `press` kept for when they arrive, while the remembered secrets are read: a
    // run never goes out without the cookie the window is about to get.
    bool waitForSecrets(std::function<void()> press);
    void showCookieSummary(const QString& text);
    // False, with a message, when the cookie box holds a copied request that cannot be read.
    bool cookieBoxReadable();

    QString serviceBase_;
    std::shared_ptr<Store> store_;
    QMenu* recentLists_ = nullptr;
    std::optional<double> rateOverride_;
    // The runs, the table and its model; it goes after the chart window (see the destructor).
    std::unique_ptr<RunPresenter> presenter_;
    FileDialogSettings fileDialog_;
    AdvancedSettings advanced_;
    SettingValues savedSettings_; // what the window last read from or wrote to the settings file
    std::unique_ptr<CookieKeeper> keeper_;
    // What the store holds under each secret's name as far as this window knows: the text
    // last read or written there ("" for none); none while unknown (a read not answered, a
    // store not available).
    std::map<QString, std::optional<QString>> keptSecrets_;
    int keeperCalls_ = 0;                // the store's calls not yet answered
    int secretReads_ = 0;                // of which reads of the remembered secrets
    std::function<void()> afterSecrets_; // a press that waits for the remembered secrets
    std::vector<std::function<void()>> afterKeeper_; // waits for every call to be answered
    QString keeperProblem_;
    bool tellKeeperProblem_ = false; // 记住cookie was just turned on
    bool closedSent_ = false;
    QString importFolder_, exportFolder_;
    // The chart window, which fetches over the presenter's engine: it goes before the engine.
    QPointer<TrendWindow> trendWindow_;
    bool closing_ = false; // the window closed: a job's result is not shown
    int numberWidth_ = 0;  // the number column's width for the widest number listed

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
    QAction* undoAction_ = nullptr;    // the list's context menu: "撤销"
};

} // namespace corvanta
