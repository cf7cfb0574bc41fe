#pragma once

// The 趋势图 window: the daily series of a few keywords drawn as lines. It fetches them with
// a SeriesRun over the main window's engine (the accounts' pace, the store's kept days), the
// way the daily export does, and cancels the fetch when 停止 is pressed or the window closes.

#include "app/FileDialog.h"
#include "app/WindowEventQueue.h"
#include "core/SeriesRun.h"

#include <QWidget>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace corvanta {

class TrendChart;

// A keyword whose series did not come back, as the window names it: "关键词（未查询：reason）".
QString seriesFailureText(const KeywordSeries& one);

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    // Most keywords one chart draws: more lines than this cannot be told apart.
    static constexpr int kMostKeywords = 10;

    // Starts fetching the keywords' series over [from, to] at once; blank and repeated
    // keywords are left out. `engine` must outlive the window.
    TrendWindow(QueryEngine& engine, const std::vector<std::string>& keywords,
                std::chrono::sys_days from, std::chrono::sys_days to, const RequestForm& form,
                QWidget* parent = nullptr);
    // Stops the fetch and waits for its thread (its request in flight is cancelled).
    ~TrendWindow() override;

    // Whether the fetch still goes.
    bool fetching() const { return !run_->finished(); }
    // How many keywords the chart asks for (none when every one was blank).
    int keywordCount() const { return run_->total(); }
    // 停止: nothing more is sent; what came back stays drawn.
    void stop();

    TrendChart& chart() const { return *chart_; }
    QString statusText() const;

signals:
    // The fetch ended (finished, stopped or cancelled).
    void fetchEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Takes on the window thread the events the run's thread told.
    void takeEvents(std::vector<RunEvent>& events);
    void keywordArrived(const KeywordSeries& series);
    void fetchFinished();
    // Draws the chosen series (整体, 移动 or PC) of every keyword that came back.
    void redraw();
    void updateStatus();
    void savePicture();
    void copyPicture();

    // The run's events on their way to the window thread; it outlives the run.
    WindowEventQueue events_;
    std::unique_ptr<SeriesRun> run_;
    const std::chrono::sys_days from_, to_;
    std::vector<KeywordSeries> outcomes_; // in the keywords' order; "未查询" until they arrive
    int arrived_ = 0;
    bool ended_ = false;
    QString saved_; // what the last save or copy did

    QComboBox* seriesCombo_ = nullptr;
    TrendChart* chart_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    FileDialogSettings fileDialog_;
};

} // namespace corvanta
