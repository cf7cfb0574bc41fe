#pragma once

// Keeps the window's list in the store as it changes: its rows in order, their cells and
// outcomes. A thread of its own looks twice a second for rows changed since the last save
// and writes only those (the whole list after rows were removed), so a kill or a crash
// loses at most the last moments, and the window never waits for the disk.

#include "core/ResultsTable.h"
#include "core/Store.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace corvanta {

class ListKeeper {
public:
    static constexpr auto kSaveEvery = std::chrono::milliseconds(500);

    // Keeps `table` as the list `listId` of `store`.
    ListKeeper(std::shared_ptr<Store> store, std::int64_t listId,
               std::shared_ptr<ResultsTable> table);
    // Saves what changed and ends the thread.
    ~ListKeeper();
    ListKeeper(const ListKeeper&) = delete;
    ListKeeper& operator=(const ListKeeper&) = delete;

    std::int64_t listId() const;
    // From now on keeps this table (as a whole at the next save), as the list `listId`.
    void keep(std::int64_t listId, std::shared_ptr<ResultsTable> table);
    // Saves what changed now and returns when it is saved (or could not be).
    void flush();

private:
    void saveLoop();
    void save(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<Store> store_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, saved_;
    std::int64_t listId_;
    std::shared_ptr<ResultsTable> table_;
    bool whole_ = true; // the next save writes every row
    std::uint64_t savedVersion_ = 0, savedLayout_ = 0;
    std::uint64_t saves_ = 0; // saves done, for flush
    bool flushWanted_ = false, ending_ = false;
    std::thread thread_;
};

// The list's rows as the store keeps them: each row's keyword and its record (JSON).
std::vector<StoredListRow> storedRows(const ResultsTable& table);
// Appends the stored rows to the table, cells and outcomes as they were.
void appendStoredRows(ResultsTable& table, const std::vector<StoredListRow>& rows);

} // namespace corvanta
