/*
 * Saves a results table into a Store as it changes and appends stored rows back to a table.
 * ListKeeper's thread wakes every kSaveEvery, or sooner for flush() or destruction, and calls
 * save(). save() writes the whole list when the layout version moved or no save has succeeded yet;
 * otherwise it writes only the rows changed since the last saved version. keep() swaps the table
 * and list under the mutex and makes the next save whole.
 */
#include "core/ListKeeper.h"

#include "core/RowRecord.h"
#include "util/Platform.h"

#include <nlohmann/json.hpp>

namespace corvanta {

namespace {

StoredListRow storedRow(const ResultsTable& table, int row) {
    const RowRecord record = recordOfRow(table, row);
    return {record.keyword, recordJson(record).dump()};
}

} // namespace

std::vector<StoredListRow> storedRows(const ResultsTable& table) {
    std::vector<StoredListRow> rows;
    const int count = table.rowCount();
    rows.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row)
        rows.push_back(storedRow(table, row));
    return rows;
}

// Keywords go in with one append call; the records then fill rows first onward. A row whose JSON
// does not parse, or that recordFromJson refuses, keeps only its keyword.
void appendStoredRows(ResultsTable& table, const std::vector<StoredListRow>& rows) {
    std::vector<std::string> keywords;
    keywords.reserve(rows.size());
    for (const StoredListRow& row : rows)
        keywords.push_back(row.keyword);
    const int first = table.appendKeywords(keywords);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto json = nlohmann::json::parse(rows[i].record, nullptr, false);
        Error error;
        if (json.is_discarded())
            continue; // the keyword alone, asked again
        if (const auto record = recordFromJson(json, error))
            applyRecord(table, first + static_cast<int>(i), *record);
    }
}

ListKeeper::ListKeeper(std::shared_ptr<Store> store, std::int64_t listId,
                       std::shared_ptr<ResultsTable> table)
    : store_(std::move(store)), listId_(listId), table_(std::move(table)),
      thread_([this] { saveLoop(); }) {}

ListKeeper::~ListKeeper() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::int64_t ListKeeper::listId() const {
    std::lock_guard lock(mutex_);
    return listId_;
}

void ListKeeper::keep(std::int64_t listId, std::shared_ptr<ResultsTable> table) {
    std::lock_guard lock(mutex_);
    listId_ = listId;
    table_ = std::move(table);
    whole_ = true;
}

void ListKeeper::flush() {
    std::unique_lock lock(mutex_);
    // Counts from the saves done now: returns only once saves_ has passed the next one.
    const std::uint64_t after = saves_ + 1;
    flushWanted_ = true;
    wake_.notify_all();
    saved_.wait(lock, [&] { return saves_ >= after; });
}

void ListKeeper::save(std::unique_lock<std::mutex>& lock) {
    const std::shared_ptr<ResultsTable> table = table_;
    const std::int64_t id = listId_;
    // A changed layout version (rows removed or moved) makes row numbers since the last save
    // meaningless, so everything is written.
    const bool whole = whole_ || table->layoutVersion() != savedLayout_;
    const std::uint64_t since = savedVersion_;
    // Read before the rows: a change while they are read is saved again next time.
    const std::uint64_t version = table->version();
    const std::uint64_t layout = table->layoutVersion();
    if (!whole && version == since)
        return;
    // The store is written without the lock, so keep(), flush() and listId() do not wait for the
    // disk.
    lock.unlock();
    Error error;
    bool ok;
    if (whole) {
        ok = store_->saveList(id, storedRows(*table), error);
    } else {
        std::vector<std::pair<std::int64_t, StoredListRow>> rows;
        for (const int row : table->rowsChangedSince(since))
            rows.emplace_back(row, storedRow(*table, row));
        ok = store_->putListRows(id, rows, table->rowCount(), error);
    }
    lock.lock();
    if (table != table_ || id != listId_)
        return; // another list meanwhile: saved whole next time
    if (ok) {
        whole_ = false;
        // E.g. savedVersion_ 5, version read 8: rowsChangedSince(5) went out, and the next delta
        // starts from 8.
        savedVersion_ = version;
        savedLayout_ = layout;
    } else {
        whole_ = true; // what is in the store is not known: all of it again
    }
}

void ListKeeper::saveLoop() {
    platform::lowerCurrentThreadPriority(); // writing the store waits for the window's thread
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, kSaveEvery, [&] { return ending_ || flushWanted_; });
        flushWanted_ = false;
        // Read before saving, so the destructor's wake still gets one last save before the loop
        // returns.
        const bool ending = ending_;
        save(lock);
        ++saves_;
        saved_.notify_all();
        if (ending)
            return;
    }
}

} // namespace corvanta
