/*
 * Runs one trend window from start to end: the constructor dedupes the keywords, starts a
 * SeriesRun on them and sends its events through `events_` back to the window thread. There, each
 * arrived series replaces its placeholder in `outcomes_`, and the finished event takes the run's
 * full list. After each change, `redraw` turns the outcomes into chart lines for the series picked
 * in the combo box, and `updateStatus` rebuilds the status line. Saving and copying draw the chart
 * again as PNG or SVG and add a note under the status.
 */
#include "app/TrendWindow.h"

#include "app/ErrorText.h"
#include "app/TrendChart.h"
#include "core/KeywordImport.h"
#include "util/Platform.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <set>
#include <utility>

namespace corvanta {

// Gives "keyword（mark：reason）", or "keyword（mark）" when the outcome has no reason.
QString seriesFailureText(const KeywordSeries& one) {
    QString failure = QString::fromStdString(one.keyword) + "（" +
                      QString::fromUtf8(statusMark(one.outcome.status));
    if (!one.outcome.reason.empty())
        failure += "：" + reasonText(one.outcome.reason);
    return failure + "）";
}

namespace {

// The keywords once each, trimmed, blank ones left out, in their order.
std::vector<std::string> distinctKeywords(const std::vector<std::string>& keywords) {
    // Keeps the first copy of each trimmed keyword, in input order. For example, [" a", "a", "",
    // "b"] gives ["a", "b"].
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (const std::string& keyword : keywords) {
        std::string trimmed = trimmedKeyword(keyword);
        if (!trimmed.empty() && seen.insert(trimmed).second)
            distinct.push_back(std::move(trimmed));
    }
    return distinct;
}

// Formats both days as year-month-day, with month and day padded to two digits (month 3 becomes
// "03"), joined by " 至 ".
QString chartRangeText(std::chrono::sys_days from, std::chrono::sys_days to) {
    const auto text = [](std::chrono::sys_days day) {
        const std::chrono::year_month_day date{day};
        return QString("%1-%2-%3")
            .arg(static_cast<int>(date.year()))
            .arg(static_cast<unsigned>(date.month()), 2, 10, QChar('0'))
            .arg(static_cast<unsigned>(date.day()), 2, 10, QChar('0'));
    };
    return text(from) + " 至 " + text(to);
}

} // namespace

// `outcomes_` is filled from `run_->series()` in the member list. This works only because `run_`
// is declared, and so built, before `outcomes_`.
TrendWindow::TrendWindow(QueryEngine& engine, const std::vector<std::string>& keywords,
                         std::chrono::sys_days from, std::chrono::sys_days to,
                         const RequestForm& form, QWidget* parent)
    : QWidget(parent, Qt::Window),
      events_(this, [this](std::vector<RunEvent>& events) { takeEvents(events); }),
      run_(std::make_unique<SeriesRun>(engine, distinctKeywords(keywords), from, to, form)),
      from_(from), to_(to), outcomes_(run_->series()) {
    setObjectName("trendWindow");
    setWindowTitle("趋势图");
    setAttribute(Qt::WA_DeleteOnClose);

    seriesCombo_ = new QComboBox(this);
    seriesCombo_->setObjectName("seriesCombo");
    seriesCombo_->addItems({"整体", "移动", "PC"});
    chart_ = new TrendChart(this);
    status_ = new QLabel(this);
    status_->setObjectName("trendStatus");
    status_->setWordWrap(true);
    stopButton_ = new QPushButton("停止", this);
    stopButton_->setObjectName("stopButton");
    copyButton_ = new QPushButton("复制", this);
    copyButton_->setObjectName("copyButton");
    copyButton_->setToolTip("把图片复制到剪贴板");
    saveButton_ = new QPushButton("保存图片", this);
    saveButton_->setObjectName("saveButton");
    saveButton_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    saveButton_->setToolTip("把图片保存为.png或.svg文件（Ctrl+S）");

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("指数：", this));
    top->addWidget(seriesCombo_);
    top->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    bottom->addWidget(stopButton_);
    bottom->addWidget(copyButton_);
    bottom->addWidget(saveButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(chart_, 1);
    layout->addLayout(bottom);
    resize(900, 560);

    connect(seriesCombo_, &QComboBox::currentIndexChanged, this, [this] { redraw(); });
    connect(stopButton_, &QPushButton::clicked, this, &TrendWindow::stop);
    connect(saveButton_, &QPushButton::clicked, this, &TrendWindow::savePicture);
    connect(copyButton_, &QPushButton::clicked, this, &TrendWindow::copyPicture);

    fileDialog_.kind = FileDialogKind::Save;
    fileDialog_.title = "保存图片";
    fileDialog_.filter = "PNG 图片|*.png|SVG 矢量图|*.svg";
    fileDialog_.filterIndex = 0;
    fileDialog_.fileMustExist = false;
    fileDialog_.noChangeDir = true;

    // The texts drawn while the series arrive: the status line, the hover box's days, figures
    // and keyword names, the legend.
    QString texts = "0123456789-：，；（）/…" + chartRangeText(from_, to_) +
                    "正在获取每日数据个关键词的没有取到正在绘制无数据";
    for (const KeywordSeries& outcome : outcomes_)
        texts += QString::fromStdString(outcome.keyword);
    chart_->prepareText(texts);

    redraw();
    updateStatus();
    // The run's thread only tells: the outcomes are taken on the window thread. Events still
    // queued when the window goes are dropped with it (the run has ended by then).
    run_->start(&events_);
}

void TrendWindow::takeEvents(std::vector<RunEvent>& events) {
    // Events come in the order the run sent them, so a progress event that arrives before the
    // finished event is applied first.
    for (RunEvent& event : events) {
        if (auto* progress = std::get_if<SeriesProgressEvent>(&event))
            keywordArrived(progress->series);
        else if (std::holds_alternative<SeriesFinishedEvent>(event))
            fetchFinished();
    }
}

TrendWindow::~TrendWindow() {
    run_->stop();
    run_->wait();
    events_.close();
}

void TrendWindow::stop() {
    run_->stop();
    stopButton_->setEnabled(false);
}

void TrendWindow::closeEvent(QCloseEvent* event) {
    // The request in flight is cancelled; the thread ends with the window.
    run_->stop();
    event->accept();
}

void TrendWindow::keywordArrived(const KeywordSeries& series) {
    // There is at most one match, because the keywords were deduped when the run was built.
    for (KeywordSeries& outcome : outcomes_)
        if (outcome.keyword == series.keyword)
            outcome = series;
    ++arrived_;
    redraw();
    updateStatus();
}

void TrendWindow::fetchFinished() {
    // A second finished event changes nothing, so `fetchEnded` is emitted only once.
    if (ended_)
        return;
    // The run has set every outcome before it tells; its thread is joined when the window
    // goes (a join here would hold the window thread until that thread is next scheduled).
    ended_ = true;
    // Every outcome, the keywords never asked included.
    outcomes_ = run_->series();
    stopButton_->setEnabled(false);
    redraw();
    updateStatus();
    emit fetchEnded();
}

void TrendWindow::redraw() {
    // Picks the column with a pointer to member: combo index 0 is overall, 1 is mobile and 2 is
    // pc. Any other index keeps overall.
    std::optional<long long> SeriesDay::*member = &SeriesDay::overall;
    if (seriesCombo_->currentIndex() == 1)
        member = &SeriesDay::mobile;
    else if (seriesCombo_->currentIndex() == 2)
        member = &SeriesDay::pc;
    std::vector<TrendLine> lines;
    for (const KeywordSeries& outcome : outcomes_) {
        // Failed or not-yet-arrived outcomes draw no line. A keyword that succeeded but has no
        // value on a day keeps that day as a gap (nullopt) instead of dropping it.
        if (!outcome.outcome.ok())
            continue;
        TrendLine line{QString::fromStdString(outcome.keyword), {}};
        line.points.reserve(outcome.outcome.days.size());
        for (const SeriesDay& day : outcome.outcome.days) {
            const std::optional<long long>& value = day.*member;
            line.points.push_back(
                {day.date,
                 value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt});
        }
        lines.push_back(std::move(line));
    }
    chart_->setLines(std::move(lines), from_, to_);
}

QString TrendWindow::statusText() const {
    return status_->text();
}

void TrendWindow::updateStatus() {
    const int total = static_cast<int>(outcomes_.size());
    QString text;
    // While fetching, the line reads, for example, "正在获取每日数据 1/3（range）". Once ended, with two
    // outcomes ok and one failed, it reads "2个关键词的每日数据（range）；1个没有取到：" followed by the failure
    // text.
    if (!ended_) {
        text = QString("正在获取每日数据 %1/%2（%3）")
                   .arg(arrived_)
                   .arg(total)
                   .arg(chartRangeText(from_, to_));
    } else {
        int drawn = 0;
        QStringList failures;
        for (const KeywordSeries& one : outcomes_) {
            if (one.outcome.ok()) {
                ++drawn;
                continue;
            }
            failures << seriesFailureText(one);
        }
        text = QString("%1个关键词的每日数据（%2）").arg(drawn).arg(chartRangeText(from_, to_));
        if (!failures.isEmpty())
            text += QString("；%1个没有取到：").arg(failures.size()) + failures.join("，");
    }
    // The note from the last save or copy stays on a second line, even as the counts change.
    if (!saved_.isEmpty())
        text += "\n" + saved_;
    status_->setText(text);
}

void TrendWindow::savePicture() {
    if (fileDialog_.initialFolder.isEmpty())
        fileDialog_.initialFolder = QString::fromStdString(platform::desktopFolder());
    fileDialog_.fileName = "趋势图";
    if (!showFileDialog(this, fileDialog_))
        return;
    QString path = fileDialog_.fileName;
    fileDialog_.initialFolder = QFileInfo(path).absolutePath();
    // The next save offers the type chosen this time.
    fileDialog_.filterIndex = fileDialog_.chosenFilter;
    // A typed .png or .svg says which picture; any other name gets the chosen type's
    // extension.
    const QString suffix = QFileInfo(path).suffix().toLower();
    // "x.SVG" gives SVG. "x" with the second filter (SVG) chosen becomes "x.svg". "x.txt" with the
    // PNG filter becomes "x.txt.png", because only png and svg count as a type.
    const bool svg = suffix == "svg" || (suffix != "png" && fileDialog_.chosenFilter == 1);
    if (suffix != "png" && suffix != "svg")
        path += svg ? ".svg" : ".png";
    // Written beside the file and put in its place whole: a failed save leaves nothing
    // half written, and an older file stays as it was.
    QSaveFile file(path);
    bool saved = file.open(QIODevice::WriteOnly);
    if (saved && svg) {
        const QByteArray document = chart_->svgPicture();
        saved = file.write(document) == document.size();
    } else if (saved) {
        saved = chart_->picture().save(&file, "PNG");
    }
    // The commit is skipped if the open or write failed, so `saved` is true only when all three
    // steps worked. The error text then comes from the step that failed.
    saved = saved && file.commit();
    saved_ = saved ? "图片已保存到 " + path
                   : "图片没有保存：无法写入 " + path + "（" + file.errorString() + "）";
    updateStatus();
}

void TrendWindow::copyPicture() {
    QApplication::clipboard()->setImage(chart_->picture());
    saved_ = "图片已复制到剪贴板";
    updateStatus();
}

} // namespace corvanta
