#include "app/RunPresenter.h"

#include "app/ErrorText.h"
#include "app/ResultsModel.h"
#include "app/WindowInputs.h"
#include "core/KeywordImport.h"
#include "core/ListKeeper.h"
#include "core/ResultsTable.h"
#include "core/Store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <set>

namespace corvanta {

namespace {

QString runDurationText(qint64 seconds) {
    if (seconds < 60)
        return QString("%1秒").arg(seconds);
    if (seconds < 3600)
        return QString("%1分%2秒").arg(seconds / 60).arg(seconds % 60);
    return QString("%1小时%2分").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

// The cookie test's outcome: the refusal, then the acceptance; when the answer held
// neither, why the cookie could not be checked.
QStringList cookieTestTexts(const CookieTestResult& result) {
    QStringList messages;
    if (result.refused)
        messages << "当前cookie无效，请更换！";
    if (result.accepted)
        messages << "验证成功，可以使用该cookie进行查询";
    if (messages.isEmpty())
        messages << "无法验证cookie：" + errorText(result.error);
    return messages;
}

// An account as the user knows it: its place in 高级设置's list; none for the cookie box.
QString accountNumberText(int index) {
    return index >= 0 ? QString("（第%1个）").arg(index + 1) : QString();
}

} // namespace

RunPresenter::RunPresenter(QString serviceBase, std::shared_ptr<Store> store, QObject* parent)
    : QObject(parent), serviceBase_(std::move(serviceBase)), store_(std::move(store)),
      table_(std::make_shared<ResultsTable>()), inputs_(std::make_shared<WindowInputs>()) {
    model_ = new ResultsModel(table_, this);
    events_ = std::make_shared<WindowEventQueue>(
        this, [this](std::vector<RunEvent>& events) { takeEvents(events); });
    clock_.setInterval(ResultsModel::kTickMs);
    connect(&clock_, &QTimer::timeout, this, [this] { followClock(); });
}

RunPresenter::~RunPresenter() {
    close();
    listKeeper_.reset(); // saves what changed last
    seriesRun_.reset();
    queryRun_.reset();
    engine_.reset();
}

void RunPresenter::close() {
    if (closing_)
        return;
    closing_ = true;
    clock_.stop();
    if (seriesRun_)
        seriesRun_->stop();
    if (queryRun_)
        queryRun_->stop(std::chrono::milliseconds(0));
    if (engine_)
        engine_->shutdown(); // the runs' requests end at once
    if (seriesRun_)
        seriesRun_->wait();
    // The list as it is now, every answer with it, is in the store before the window goes.
    if (listKeeper_)
        listKeeper_->flush();
    events_->close();
}

void RunPresenter::makeEngine(const AdvancedSettings& advanced) {
    RunSettings run;
    run.base = serviceBase_.toStdString();
    // Settings that cannot be used are said when a run is asked for.
    readRunSettings(advanced, run);
    requestsPerSecond_ = advanced.requestsPerSecond;
    queryRun_.reset();
    if (engine_)
        engine_->shutdown();
    engine_ = std::make_unique<QueryEngine>(table_, inputs_, run.engineOptions(store_), run.shape);
    engine_->setListener(events_.get());
    queryRun_ = std::make_unique<QueryRun>(*engine_, events_.get());
}

void RunPresenter::rebuildTable(bool trendColumns) {
    // The rows move to a table with (or without) the trend columns, their outcomes with them.
    auto fresh = std::make_shared<ResultsTable>(trendColumns);
    for (int row = 0; row < table_->rowCount(); ++row) {
        const int copy = fresh->insertRow();
        fresh->setCellText(copy, NumberColumn, table_->cellText(row, NumberColumn));
        fresh->setCellText(copy, KeywordColumn, table_->cellText(row, KeywordColumn));
        const RowState state = table_->rowState(row);
        if (!state.queried)
            continue;
        QueryOutcome outcome;
        outcome.status = state.status;
        outcome.reason = state.reason;
        outcome.pc = table_->cellText(row, PcColumn);
        outcome.mobile = table_->cellText(row, MobileColumn);
        outcome.overall = table_->cellText(row, OverallColumn);
        for (int k = 0; k < TrendColumnCount; ++k)
            outcome.trends[static_cast<std::size_t>(k)] =
                table_->cellText(row, FirstTrendColumn + k);
        fresh->setOutcome(copy, outcome);
    }
    table_ = std::move(fresh);
    if (listKeeper_)
        listKeeper_->keep(listKeeper_->listId(), table_);
    ResultsModel* old = model_;
    model_ = new ResultsModel(table_, this);
    emit modelReplaced();
    delete old;
}

bool RunPresenter::running() const {
    return engine_->running() || posting_;
}

QString RunPresenter::queryButtonText() const {
    if (engine_->stopping())
        return "正在停止";
    return running() || checking() || seriesRunning() ? "停止" : "查询";
}

void RunPresenter::followClock() {
    // The run's length stops with the run.
    const bool going = running() || checking() || seriesRunning() || engine_->stopping();
    if (runClock_.isValid() && runMs_ < 0 && !posting_ && !checking() &&
        engine_->progress().finished())
        runMs_ = runClock_.elapsed();
    if (!going)
        clock_.stop();
    else if (!clock_.isActive())
        clock_.start();
    emit changed();
}

void RunPresenter::startRun(const std::vector<int>* rows, const RunSettings& run) {
    if (posting_ || checking())
        return;
    model_->sync();
    inputs_->setWorkerCount(run.threads);
    const bool fresh = !engine_->running();
    // A run that starts asks first which keywords the service does not index (rows added to
    // a run that goes are just posted).
    const bool check = fresh && run.checkWords && !seriesRun_;
    posting_ = true;
    if (fresh) {
        runClock_.start();
        runMs_ = -1;
        stoppedByUser_ = false;
    }
    emit changed();
    std::optional<std::vector<int>> given;
    if (rows)
        given = *rows;
    const auto pump = [] { QCoreApplication::processEvents(); };
    const int posted = queryRun_->start(check, given, pump);
    posting_ = false;
    ranOnce_ = true;
    if (!checking() && posted == 0 && fresh && !rows && table_->rowCount() > 0)
        emit message({"每一行都已有结果，没有要查询的行。要再次查询失败的行，请用列表右键菜单中"
                      "的“重新查询失败的行”；换一个周期或修改高级设置后查询会重新查询全部行。"},
                     "nothingToAsk");
    followClock();
}

void RunPresenter::stop() {
    if (engine_->stopping())
        return; // the answers already on their way are awaited; the button says so
    // The check sends nothing more and no run follows it; the daily fetch sends nothing
    // more and what it fetched goes to the usual save. A run that goes sends nothing more
    // and keeps the answers of the requests already sent (the account paid for them),
    // waiting for them off the window's thread; its end comes as an event.
    if (seriesRun_)
        seriesRun_->stop();
    if (running())
        stoppedByUser_ = true;
    queryRun_->stopInBackground();
    followClock();
}

bool RunPresenter::startSeries(const std::vector<std::string>& keywords, std::chrono::sys_days from,
                               std::chrono::sys_days to, const RequestForm& form) {
    model_->sync();
    auto series = std::make_unique<SeriesRun>(*engine_, keywords, from, to, form);
    if (series->total() == 0)
        return false;
    seriesRun_ = std::move(series);
    seriesRun_->start(events_.get());
    followClock(); // 停止 ends the fetch
    return true;
}

bool RunPresenter::testCookie(const Account& account, double requestsPerSecond,
                              const std::string& proxy) {
    // The test takes its turn in the account's ledger, at the runs' pace.
    const bool started = cookieTest_.start(*events_, serviceBase_.toStdString(), account, store_,
                                           requestsPerSecond, proxy);
    emit changed();
    return started;
}

void RunPresenter::importFiles(const std::vector<std::string>& paths) {
    // Rows imported while a run goes are asked before it ends (the engine sees them).
    startDetachedImport(paths, table_, events_, imports_);
}

bool RunPresenter::removeRows(const std::vector<int>& rows) {
    if (rows.empty())
        return true;
    std::optional<QueryEngine::RemovedRows> removed;
    if (!posting_ && !checking())
        removed = engine_->takeRows(rows);
    if (!removed)
        return false;
    if (!removed->rows.empty()) {
        undo_.push_back({std::move(*removed), table_->rowCount(), ranOnce_});
        while (undo_.size() > static_cast<std::size_t>(kUndoActions))
            undo_.pop_front();
        std::int64_t held = 0; // the rows of the removals before the newest
        for (std::size_t i = 0; i + 1 < undo_.size(); ++i)
            held += undo_[i].removed.rows.size();
        while (undo_.size() > 1 && held > kUndoRows) {
            held -= undo_.front().removed.rows.size();
            undo_.pop_front();
        }
    }
    model_->reload();
    emit changed();
    return true;
}

// What the stack keeps across the other changes of the list, and why:
// - a run writes outcomes into rows in place and never moves one: the removed rows go back
//   between the same rows, with the figures and the period they had;
// - new settings make a new engine, which asks every row again: the rows put back are asked
//   again too (the engine knows they are not its own), and nothing else changes;
// - an import appends rows after the others, where they stay when rows go back. Its rows
//   number on from the last row left; when the removal took the list's last rows, they
//   take numbers the removed rows hold, and putting those back would give two rows one
//   序号: that removal is refused when it comes to be undone, and the stack forgotten (the
//   removals before it can only be undone after it);
// - another list (新建列表, 最近的列表) forgets the stack: its rows are another list's, and
//   putting them into this one would mix two lists (see showList).
RunPresenter::Undo RunPresenter::undoRemoval(std::vector<int>& restored) {
    restored.clear();
    if (undo_.empty())
        return Undo::Nothing;
    if (posting_ || checking() || engine_->running())
        return Undo::Busy;
    if (importing())
        return Undo::Importing;
    Removal& last = undo_.back();
    std::set<std::string> appendedNumbers;
    for (int row = last.rowsLeft; row < table_->rowCount(); ++row)
        if (std::string number = table_->cellText(row, NumberColumn); !number.empty())
            appendedNumbers.insert(std::move(number));
    const ResultsTable::TakenRows& taken = last.removed.rows;
    for (int i = 0; i < taken.size() && !appendedNumbers.empty(); ++i) {
        if (appendedNumbers.count(taken.cellText(i, NumberColumn))) {
            forgetUndo();
            return Undo::NumbersTaken;
        }
    }
    std::vector<int> indices = taken.indices();
    if (!engine_->putBackRows(last.removed))
        return Undo::Busy;
    ranOnce_ = ranOnce_ || last.ranOnce;
    undo_.pop_back();
    model_->reload();
    restored = std::move(indices);
    emit changed();
    return Undo::Done;
}

void RunPresenter::forgetUndo() {
    undo_.clear();
    emit changed();
}

bool RunPresenter::clearList() {
    std::vector<int> rows(static_cast<std::size_t>(table_->rowCount()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int>(i);
    const bool removed = removeRows(rows);
    if (removed)
        ranOnce_ = false;
    emit changed();
    return removed;
}

void RunPresenter::restoreList() {
    if (!store_)
        return;
    Error error;
    const std::vector<StoredListInfo> lists = store_->lists(error);
    std::int64_t id = 0;
    if (!lists.empty()) {
        id = lists.front().id;
        if (const auto rows = store_->list(id, error)) {
            appendStoredRows(*table_, *rows);
            model_->reload();
        }
    } else if (const auto made = store_->newList(
                   QDateTime::currentDateTime().toString("列表 yyyy-MM-dd HH:mm").toStdString(),
                   error)) {
        id = *made;
    }
    if (id != 0)
        listKeeper_ = std::make_unique<ListKeeper>(store_, id, table_);
    if (error)
        emit message({errorText(error)}, "store");
}

bool RunPresenter::newList(const std::string& name) {
    if (!listKeeper_)
        return false;
    listKeeper_->flush();
    Error error;
    const auto id = store_->newList(name, error);
    if (!id) {
        emit message({errorText(error)}, "store");
        return false;
    }
    showList(*id, {});
    return true;
}

bool RunPresenter::openList(std::int64_t id) {
    if (!listKeeper_)
        return false;
    listKeeper_->flush();
    Error error;
    const auto rows = store_->list(id, error);
    if (!rows) {
        emit message({errorText(error)}, "store");
        return false;
    }
    showList(id, *rows);
    return true;
}

std::int64_t RunPresenter::listId() const {
    return listKeeper_ ? listKeeper_->listId() : 0;
}

void RunPresenter::flushList() {
    if (listKeeper_)
        listKeeper_->flush();
}

void RunPresenter::showList(std::int64_t id, const std::vector<StoredListRow>& rows) {
    // The removals were of the list shown until now, which stays in the store as it is.
    undo_.clear();
    std::vector<int> all(static_cast<std::size_t>(table_->rowCount()));
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i);
    engine_->removeRows(all);
    appendStoredRows(*table_, rows);
    model_->reload();
    ranOnce_ = false;
    listKeeper_->keep(id, table_);
    emit changed();
}

void RunPresenter::refresh() {
    events_->deliver();
    model_->flush();
    followClock();
}

void RunPresenter::takeEvents(std::vector<RunEvent>& events) {
    if (closing_)
        return;
    // Row counts move the caption on the clock's next tick; every other event at once.
    bool now = false;
    for (RunEvent& event : events) {
        if (std::holds_alternative<RowDoneEvent>(event) ||
            std::holds_alternative<RowsPostedEvent>(event))
            continue;
        now = true;
        if (const auto* account = std::get_if<AccountEvent>(&event)) {
            accountChanged(account->event);
        } else if (const auto* checked = std::get_if<WordsCheckedEvent>(&event)) {
            const WordCheckResult& result = checked->result;
            if (result.failedBatches > 0)
                emit message({QString("检查未收录的关键词时有%1次请求失败（%2），这些关键词"
                                      "照常查询。")
                                  .arg(result.failedBatches)
                                  .arg(QString::fromUtf8(statusMark(result.failureStatus)) + "：" +
                                       reasonText(result.failureReason))},
                             "checkWords");
        } else if (const auto* failed = std::get_if<ImportFailedEvent>(&event)) {
            emit this->message({"导入失败：" + errorText(failed->error)}, {});
        } else if (const auto* tested = std::get_if<CookieTestedEvent>(&event)) {
            emit this->message(cookieTestTexts(tested->result), "cookieTest");
        } else if (std::holds_alternative<SeriesFinishedEvent>(event)) {
            seriesEnded();
        }
    }
    if (now)
        followClock();
    else if (!clock_.isActive())
        followClock();
}

void RunPresenter::accountChanged(const CookieEvent& event) {
    // What happens to the run's account is said at once, so that the user learns why the
    // run stopped and what to do.
    switch (event.kind) {
    case CookieEvent::Kind::Refused:
        emit message({"cookie无效（服务返回 10000：没有登录或登录已过期）。\n"
                      "查询已停止：没有再用这个cookie发送请求，没查的行标为“未查询”。\n"
                      "请在浏览器里重新登录指数网站，复制新的cookie（或复制为 cURL 的请求）"
                      "粘贴到cookie框，再在列表上右键“重新查询失败的行”。"},
                     {});
        break;
    case CookieEvent::Kind::Blocked:
        emit message({"请求受限（服务返回 10001：这个账号被暂时限制了）。\n"
                      "查询已停止：没有再用这个账号发送请求，没查的行标为“未查询”。\n"
                      "限制通常持续半天到两周，期间每多一个请求都可能延长它。请先等待，"
                      "或换一个账号的cookie；再查询时减少线程数、放慢速度。"},
                     {});
        break;
    case CookieEvent::Kind::WantsBrowserRequest:
        emit message({"服务返回 10018：它要求浏览器发出的那种请求（带 Cipher-Text "
                      "等网页算出的请求头），这些行不会再重试。\n"
                      "请在浏览器开发者工具的“网络”面板里找到指数接口"
                      "（/api/SearchApi/index）的请求，右键“复制为 cURL”，"
                      "把复制的内容整个粘贴到cookie框，再在列表上右键“重新查询失败的行”。"},
                     {});
        break;
    case CookieEvent::Kind::Resting: {
        const QDateTime until = QDateTime::fromSecsSinceEpoch(event.restUntil);
        emit restingNotice(
            QString("账号%1请求受限后休息到%2（本地时间）：这次没有用它发送请求，"
                    "没查的行标为“未查询”。\n请等到那时再查询，或换一个账号的"
                    "cookie。点“仍然使用”则照样用它发送（对受限的账号，每多一个"
                    "请求都可能延长限制）。")
                .arg(accountNumberText(event.index), until.toString("yyyy-MM-dd HH:mm")));
        break;
    }
    case CookieEvent::Kind::RefusedBefore:
        emit restingNotice(QString("账号%1的cookie以前已被服务拒绝（10000：没有登录或登录已过期）"
                                   "：这次没有用它发送请求，没查的行标为“未查询”。\n请在浏览器里"
                                   "重新登录，换上新的cookie。点“仍然使用”则照样用这个cookie发送。")
                               .arg(accountNumberText(event.index)));
        break;
    case CookieEvent::Kind::NoneLeft:
        break; // the refusal, the block or the rest has said it
    }
}

void RunPresenter::seriesEnded() {
    if (!seriesRun_ || !seriesRun_->finished())
        return;
    seriesRun_->wait();
    const std::vector<KeywordSeries> series = seriesRun_->series();
    seriesRun_.reset();
    emit changed();
    if (!closing_)
        emit seriesFetched(series);
}

QString RunPresenter::captionText() const {
    const RunProgress progress = engine_->progress();
    if (checking())
        return "Corvanta - 正在检查未收录的关键词";
    if (seriesRun_ && progress.finished() && !posting_)
        return QString("Corvanta - 正在获取每日数据 %1/%2")
            .arg(seriesRun_->done())
            .arg(seriesRun_->total());
    if (!ranOnce_)
        return "Corvanta";
    // Failures are the rows the service or the account refused; rows not asked (未查询) and
    // keywords the service does not index (未收录) are counted apart.
    if (!progress.finished() || posting_) {
        return QString("Corvanta - 查询中 %1/%2，失败 %3")
            .arg(progress.done)
            .arg(progress.posted)
            .arg(progress.count(QueryStatus::CookieRefused) +
                 progress.count(QueryStatus::RequestBlocked) + progress.count(QueryStatus::Failed));
    }
    // The outcome of the whole list, not only of the rows the last run asked.
    const ResultsTable::StatusCounts counts = table_->statusCounts();
    QString caption =
        QString("Corvanta - 查询完成：成功 %1，失败 %2")
            .arg(counts.count(QueryStatus::Ok))
            .arg(counts.count(QueryStatus::CookieRefused) +
                 counts.count(QueryStatus::RequestBlocked) + counts.count(QueryStatus::Failed));
    QStringList marks;
    for (QueryStatus status :
         {QueryStatus::CookieRefused, QueryStatus::RequestBlocked, QueryStatus::Failed,
          QueryStatus::NotQueried, QueryStatus::NotIndexed}) {
        if (const int count = counts.count(status))
            marks << QString("%1 %2").arg(statusMark(status)).arg(count);
    }
    if (const int never = table_->rowCount() - counts.queried; never > 0)
        marks << QString("未查询过 %1").arg(never);
    if (!marks.isEmpty())
        caption += "（" + marks.join("，") + "）";
    return caption;
}

QString RunPresenter::statusText(const QString& idle) const {
    if (!ranOnce_)
        return idle;
    const RunProgress progress = engine_->progress();
    QStringList failures;
    for (QueryStatus status :
         {QueryStatus::CookieRefused, QueryStatus::RequestBlocked, QueryStatus::Failed,
          QueryStatus::NotQueried, QueryStatus::NotIndexed}) {
        if (const int count = progress.count(status))
            failures << QString("%1 %2").arg(statusMark(status)).arg(count);
    }
    QString text;
    if (engine_->stopping()) {
        text = QString("正在停止：不再发送请求，等待已发出的请求的回答（最多%1秒），完成 %2/%3")
                   .arg(kStopGrace.count() / 1000)
                   .arg(progress.done)
                   .arg(progress.posted);
    } else if (!progress.finished() || posting_) {
        text = QString("查询中 %1/%2，%3")
                   .arg(progress.done)
                   .arg(progress.posted)
                   .arg(paceText(requestsPerSecond_));
        const double seconds = static_cast<double>(runClock_.elapsed()) / 1000.0;
        if (seconds >= 1 && progress.done > 0) {
            const double pace = progress.done / seconds;
            text += QString("，%1行/秒").arg(pace, 0, 'f', pace < 10 ? 1 : 0);
            text += "，剩余约" +
                    runDurationText(static_cast<qint64>((progress.posted - progress.done) / pace));
        }
        const QueryEngine::Waiting waiting = engine_->longestWaiting();
        if (engine_->waitingForPace()) {
            // The run waits for its accounts' turns, not for the service.
            text += "，按节奏等待";
        } else if (waiting.row >= 0 && waiting.seconds >= 10) {
            text += QString("，第%1行（%2）已等%3")
                        .arg(waiting.row + 1)
                        .arg(QString::fromStdString(table_->cellText(waiting.row, KeywordColumn)))
                        .arg(runDurationText(waiting.seconds));
        }
    } else if (stoppedByUser_) {
        // Stopped: the rows answered, and those the stop left unasked.
        const int unasked = progress.count(QueryStatus::NotQueried);
        const auto grouped = [](int n) { return QLocale(QLocale::English).toString(n); };
        text = QString("已停止：完成 %1，未查询 %2")
                   .arg(grouped(progress.done - unasked), grouped(unasked));
        failures.removeIf([](const QString& part) {
            return part.startsWith(statusMark(QueryStatus::NotQueried));
        });
        if (runClock_.isValid())
            text += "，用时" + runDurationText((runMs_ >= 0 ? runMs_ : runClock_.elapsed()) / 1000);
    } else {
        text = QString("完成 %1/%2").arg(progress.done).arg(progress.posted);
        if (runClock_.isValid())
            text += "，用时" + runDurationText((runMs_ >= 0 ? runMs_ : runClock_.elapsed()) / 1000);
    }
    if (!failures.isEmpty())
        text += "；" + failures.join("，");
    // Rows that cost no request: answered before, or the same keyword as another row.
    if (progress.fromStore > 0)
        text += QString("；%1行取自结果库，未花费请求").arg(progress.fromStore);
    if (progress.shared > 0)
        text += QString("；%1行与同一关键词的另一行共用一个请求").arg(progress.shared);
    return text;
}

} // namespace corvanta
