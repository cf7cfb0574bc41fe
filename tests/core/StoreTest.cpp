/*
 * Tests Store, a SQLite file that keeps answers keyed by exact query conditions, daily series,
 * saved lists and a per-account ledger of turns, rests and refused cookies. It also tests
 * AnswerKeeper and ListKeeper, which pass a run's outcomes and a table's rows into a shared Store,
 * plus the sha256 and secretLabel helpers. Each fixture test works in its own randomly named
 * temporary folder, which is removed afterwards. Tests of concurrent use open several Store
 * connections to one file and drive them from separate threads.
 */
#include "core/Store.h"

#include "core/AnswerKeeper.h"
#include "core/ListKeeper.h"
#include "core/RowRecord.h"
#include "util/Platform.h"
#include "util/Sha256.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace corvanta {
namespace {

namespace fs = std::filesystem;

class StoreTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        // A random folder name keeps test runs from sharing or deleting each other's files.
        folder = fs::temp_directory_path() / ("corvanta-store-" + std::to_string(seed()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Paths go through the platform's UTF-8 conversion because test names contain spaces and
    // non-ASCII characters.
    std::string path(const std::string& name = "store.sqlite") const {
        return platform::utf8FromPath(folder / name);
    }
    // A normal open must not set anything aside; a non-empty setAside would mean the file was
    // treated as damaged.
    std::unique_ptr<Store> open(const std::string& file) {
        Error error;
        auto opened = Store::open(file, error);
        EXPECT_TRUE(opened) << error.detail;
        if (!opened)
            return nullptr;
        EXPECT_EQ(opened->setAside, "");
        return std::move(opened->store);
    }
    static std::string bytes(const std::string& file) {
        std::ifstream in(platform::pathFromUtf8(file), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path folder;
};

// Builds an Ok answer whose figures follow from one number: pc = figure, mobile = figure + 1,
// overall = 2·figure + 1. For 120 that gives 120, 121, 241. The account field holds secretLabel of
// the cookie text.
StoredAnswer answer(const std::string& keyword, std::int64_t figure,
                    std::string first = "2026-11-13", std::string last = "2026-12-12",
                    int area = 0) {
    StoredAnswer a;
    a.key = {keyword, area, std::move(first), std::move(last)};
    a.status = "ok";
    a.pc = figure;
    a.mobile = figure + 1;
    a.overall = 2 * figure + 1;
    a.fetchedAt = 1765500000;
    a.account = secretLabel("BDUSS=one");
    return a;
}

// What is kept is given back exactly, and only for exactly the same conditions: the same
// keyword asked for another area or over other days is another answer.
TEST_F(StoreTest, AnAnswerComesBackOnlyForItsExactConditionsAndOutlivesTheProcess) {
    // The subfolder does not exist yet, so open must create it along a path with a space and
    // non-ASCII characters.
    const std::string file = path("子目录 with space/store.sqlite");
    StoredAnswer ok = answer("手机", 120);
    ok.trends = {"-3%", "12%", "", "5%", "-", "0%"};
    StoredAnswer notIndexed = answer("zzqqxx", 0);
    notIndexed.status = "未收录";
    notIndexed.pc = notIndexed.mobile = notIndexed.overall = std::nullopt;
    notIndexed.reason = "10003";
    {
        auto store = open(file);
        ASSERT_TRUE(store);
        Error error;
        ASSERT_TRUE(store->putAnswers({ok, notIndexed}, error)) << error.detail;
    }
    // Reopening after the first store was destroyed shows the answers were written to the file.
    auto store = open(file);
    ASSERT_TRUE(store);
    Error error;
    EXPECT_EQ(store->answer(ok.key, error), ok);
    EXPECT_EQ(store->answer(notIndexed.key, error), notIndexed);

    // Each key differs from ok.key in one part: the area, the days shifted by one, an end a day
    // earlier, or a trailing space in the keyword. Each must miss.
    const AnswerKey others[] = {
        {"手机", 911, "2026-11-13", "2026-12-12"}, // another area
        {"手机", 0, "2026-11-14", "2026-12-13"},   // "30 days" asked a day later
        {"手机", 0, "2026-11-13", "2026-12-11"},
        {"手机 ", 0, "2026-11-13", "2026-12-12"},
    };
    for (const AnswerKey& key : others)
        EXPECT_EQ(store->answer(key, error), std::nullopt)
            << key.keyword << key.area << key.firstDay;
    // A miss returns nullopt without setting the error.
    EXPECT_FALSE(error);

    // The same conditions asked again replace the answer.
    StoredAnswer again = answer("手机", 130);
    ASSERT_TRUE(store->putAnswers({again}, error));
    EXPECT_EQ(store->answer(ok.key, error), again);
    EXPECT_EQ(store->answerCount(), 2);
}

// Days are keyed by keyword, area and series name. They come back sorted by date whatever the
// insert order, and the date range includes both ends.
TEST_F(StoreTest, DaysOfASeriesAreKeptPerKeywordAreaAndSeriesAndReadBackInOrder) {
    auto store = open(path());
    ASSERT_TRUE(store);
    Error error;
    std::vector<StoredDay> days = {{"k", 0, "all", "2026-01-03", 30},
                                   {"k", 0, "all", "2026-01-01", 10},
                                   {"k", 0, "all", "2026-01-02", std::nullopt},
                                   {"k", 0, "pc", "2026-01-01", 4},
                                   {"k", 911, "all", "2026-01-01", 7}};
    ASSERT_TRUE(store->putDays(days, error)) << error.detail;
    const auto all = store->days("k", 0, "all", "2026-01-01", "2026-01-31", error);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], days[1]);
    EXPECT_EQ(all[1], days[2]); // a day without a figure stays one, not 0
    EXPECT_EQ(all[2], days[0]);
    // A range of a single day, 2026-01-02 to 2026-01-02, returns that one day.
    EXPECT_EQ(store->days("k", 0, "all", "2026-01-02", "2026-01-02", error).size(), 1u);
    EXPECT_EQ(store->days("k", 0, "wise", "2026-01-01", "2026-01-31", error).size(), 0u);
    EXPECT_EQ(store->days("k", 911, "all", "2026-01-01", "2026-01-31", error).size(), 1u);
    EXPECT_FALSE(error);
}

// saveList replaces a list's rows whole. An unknown list id gives nullopt on read and false plus
// an error on save. lists() puts the most recently changed list first, together with its row
// count.
TEST_F(StoreTest, ListsKeepTheirRowsInOrderAndTheLastChangedComesFirst) {
    auto store = open(path());
    ASSERT_TRUE(store);
    Error error;
    const auto first = store->newList("一", error);
    const auto second = store->newList("二", error);
    ASSERT_TRUE(first && second);
    const std::vector<StoredListRow> rows = {
        {"b", R"({"keyword":"b"})"}, {"a", R"({"keyword":"a","status":"失败"})"}, {"b", "{}"}};
    ASSERT_TRUE(store->saveList(*first, rows, error)) << error.detail;
    EXPECT_EQ(store->list(*first, error), rows);
    EXPECT_EQ(store->list(*second, error)->size(), 0u);
    EXPECT_EQ(store->list(*second + 100, error), std::nullopt);
    EXPECT_FALSE(store->saveList(*second + 100, rows, error));
    EXPECT_TRUE(error);

    // A shorter list replaces the longer one whole.
    error = {};
    ASSERT_TRUE(store->saveList(*first, {rows[1]}, error));
    EXPECT_EQ(store->list(*first, error)->size(), 1u);
    const auto lists = store->lists(error);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].id, *first);
    EXPECT_EQ(lists[0].rows, 1);
}

// A file that is no store, or a damaged one, is kept aside as it was and a new store begun:
// what it held may still be recovered, and the run is not stopped by it.
TEST_F(StoreTest, ADamagedFileIsKeptAsideAndANewStoreBegun) {
    // 2000 answers make the file larger than 16384 bytes, so the damage below, which starts after
    // the first 4096 bytes, reaches several pages beyond the header.
    std::string realStore;
    {
        const std::string file = path("real.sqlite");
        auto store = open(file);
        ASSERT_TRUE(store);
        Error error;
        std::vector<StoredAnswer> many;
        for (int i = 0; i < 2000; ++i)
            many.push_back(answer("k" + std::to_string(i), i));
        ASSERT_TRUE(store->putAnswers(many, error));
        store.reset();
        realStore = bytes(file);
        ASSERT_GT(realStore.size(), 16384u);
    }
    std::string pagesDamaged = realStore;
    // Every 997th byte from offset 4196 is xored with a fixed mask, leaving the file header
    // intact.
    for (size_t i = 4096 + 100; i < pagesDamaged.size(); i += 997)
        pagesDamaged[i] = static_cast<char>(pagesDamaged[i] ^ 0x5A);
    // The cases are plain text, all zero bytes, a valid 100-byte header followed by filler, and a
    // real store with damaged pages.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"text", "keyword|1|2|3|\r\n"},
        {"zeros", std::string(8192, '\0')},
        {"header only", realStore.substr(0, 100) + std::string(4000, 'x')},
        {"pages damaged", pagesDamaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string("damaged-") + c.name + ".sqlite");
        std::ofstream(platform::pathFromUtf8(file), std::ios::binary) << c.bytes;
        Error error;
        auto opened = Store::open(file, error);
        ASSERT_TRUE(opened) << error.detail;
        // setAside names the file the damaged bytes were moved to. Its contents must be exactly
        // what was written.
        ASSERT_NE(opened->setAside, "");
        EXPECT_EQ(bytes(opened->setAside), c.bytes);
        // The fresh store works at once, holds only the new answer and passes the integrity check.
        ASSERT_TRUE(opened->store->putAnswers({answer("new", 1)}, error));
        EXPECT_EQ(opened->store->answerCount(), 1);
        EXPECT_EQ(opened->store->integrityCheck(), "ok");
    }
}

// A path beneath a regular file cannot be created. The error's subject is the requested path.
TEST_F(StoreTest, AStoreThatCannotBeMadeIsAnErrorNamingIt) {
    std::ofstream(folder / "plain-file") << "x";
    const std::string file = path("plain-file/store.sqlite");
    Error error;
    EXPECT_FALSE(Store::open(file, error));
    EXPECT_TRUE(error);
    EXPECT_EQ(error.subject, file);
}

// Two connections, as two processes would have, writing at once: nothing lost, the file
// sound, and the account's turns never closer together than its pace.
TEST_F(StoreTest, TwoWritersAtOnceLoseNothingAndShareTheAccountsPace) {
    // Two connections each put 300 answers and take 300 turns. Every answer must arrive, and the
    // merged turn times must be at least 1000 ms apart.
    const std::string file = path();
    auto first = open(file);
    auto second = open(file);
    ASSERT_TRUE(first && second);
    constexpr int kEach = 300;
    constexpr std::int64_t kGap = 1000;
    std::vector<std::int64_t> turns[2];
    std::atomic<int> failures{0};
    auto work = [&](Store& store, int who) {
        for (int i = 0; i < kEach; ++i) {
            Error error;
            if (!store.putAnswers({answer("w" + std::to_string(who) + "-" + std::to_string(i), i)},
                                  error))
                ++failures;
            // Every call passes the same now, so turns queue up: the first is at now, the next at
            // now + 1000, and so on.
            const auto turn = store.takeTurn("acct", kGap, 1'765'500'000'000, error);
            if (!turn)
                ++failures;
            else
                turns[who].push_back(*turn);
        }
    };
    std::thread a(work, std::ref(*first), 0);
    std::thread b(work, std::ref(*second), 1);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(first->answerCount(), 2 * kEach);
    EXPECT_EQ(first->integrityCheck(), "ok");

    // Sorting the turns from both writers lets the gap be checked between neighbours, whichever
    // connection took them.
    std::vector<std::int64_t> all = turns[0];
    all.insert(all.end(), turns[1].begin(), turns[1].end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 2u * kEach);
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_GE(all[i] - all[i - 1], kGap) << i;
    Error error;
    const auto state = first->account("acct", error);
    ASSERT_TRUE(state);
    // The ledger's next turn is always the last turn given out plus the gap.
    EXPECT_EQ(state->nextTurnMs, all.back() + kGap);
}

// Runs starting together on a store that does not exist yet (two scheduled jobs, their
// first time): every one of them gets the store, none goes on without it or sets it aside.
TEST_F(StoreTest, OpenersOfANewStoreAtOnceAllGetIt) {
    // In each of 5 rounds, 8 threads wait until all are ready and then open the same new file
    // together. Each must get the store without it being set aside as damaged.
    for (int round = 0; round < 5; ++round) {
        const std::string file = path("new" + std::to_string(round) + ".sqlite");
        std::atomic<int> ready{0}, opened{0};
        std::vector<std::thread> openers;
        for (int i = 0; i < 8; ++i)
            openers.emplace_back([&] {
                ++ready;
                while (ready.load() < 8)
                    std::this_thread::yield();
                Error error;
                auto store = Store::open(file, error);
                if (store && store->setAside.empty())
                    ++opened;
                else
                    ADD_FAILURE() << "kind " << static_cast<int>(error.kind) << ": "
                                  << error.detail;
            });
        for (std::thread& opener : openers)
            opener.join();
        EXPECT_EQ(opened.load(), 8) << "round " << round;
    }
}

TEST_F(StoreTest, TheLedgerKeepsRestsRefusalsAndTodaysRequestsAcrossReopening) {
    const std::string file = path();
    constexpr std::int64_t kDay1 = 1'765'500'000'000; // 2025-12-12, UTC
    {
        auto store = open(file);
        ASSERT_TRUE(store);
        Error error;
        // The first turn is at now, kDay1. The second, asked at kDay1 + 1, must wait the full pace
        // and comes at kDay1 + 10000.
        EXPECT_EQ(store->takeTurn("a", 10'000, kDay1, error), kDay1);
        EXPECT_EQ(store->takeTurn("a", 10'000, kDay1 + 1, error), kDay1 + 10'000);
        // A pace asked later than the next turn starts from now.
        EXPECT_EQ(store->takeTurn("a", 10'000, kDay1 + 60'000, error), kDay1 + 60'000);
        // restAccount keeps the later of the old and new rest times, so the second, earlier call
        // leaves 1765600000.
        ASSERT_TRUE(store->restAccount("a", 1'765'600'000, error));
        ASSERT_TRUE(store->restAccount("a", 1'765'550'000, error)); // never shortened
        ASSERT_TRUE(store->refuseCookie("b", secretLabel("BDUSS=old"), error));
    }
    auto store = open(file);
    ASSERT_TRUE(store);
    Error error;
    auto a = store->account("a", error);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->restUntil, 1'765'600'000);
    // Three turns were taken on the day of kDay1, and today holds that day as UTC date text.
    EXPECT_EQ(a->requestsToday, 3);
    EXPECT_EQ(a->today, "2025-12-12");
    EXPECT_EQ(store->account("b", error)->refusedCookie, secretLabel("BDUSS=old"));
    EXPECT_EQ(store->account("nobody", error), std::nullopt);

    // A new day counts afresh; clearing forgets the rest and the refusal.
    ASSERT_TRUE(store->takeTurn("a", 10'000, kDay1 + 86'400'000, error));
    EXPECT_EQ(store->account("a", error)->requestsToday, 1);
    ASSERT_TRUE(store->clearAccount("a", error));
    ASSERT_TRUE(store->clearAccount("b", error));
    EXPECT_EQ(store->account("a", error)->restUntil, 0);
    EXPECT_EQ(store->account("b", error)->refusedCookie, "");
    EXPECT_FALSE(error);
}

// What a run hands over is findable at once and in the store after a flush; only figures
// and 未收录 are answers: a failure, a block or a stop is never kept, so it cannot replace an
// answer, and a stored answer serves a run that wants trends only when it has them.
TEST_F(StoreTest, TheKeeperKeepsAnswersOnlyAndFindsThemOnTheirWay) {
    // Days30 ending 2026-12-12 covers 30 days counting both ends, so the first day is 2026-11-13.
    std::shared_ptr<Store> store = open(path());
    ASSERT_TRUE(store);
    const AnswerKey key = answerKeyFor("k", RequestForm{}, Period::Days30,
                                       std::chrono::sys_days{std::chrono::year{2026} / 12 / 12});
    EXPECT_EQ(key.firstDay, "2026-11-13");
    EXPECT_EQ(key.lastDay, "2026-12-12");
    QueryOutcome ok;
    ok.status = QueryStatus::Ok;
    ok.pc = "10";
    ok.mobile = "11";
    ok.overall = "21";
    ok.trends = {"1%", "2%", "", "-3%", "4%", "5%"};
    {
        AnswerKeeper keeper(store);
        // keep makes the answer findable at once, before any flush writes it to the store.
        keeper.keep(*answerOf(key, ok, "label", 1));
        const auto found = keeper.find({key});
        ASSERT_TRUE(found[0]);
        EXPECT_EQ(outcomeOf(*found[0]).overall, "21");
        struct Case {
            QueryStatus status;
            const char* figure;
        };
        // answerOf gives no answer for a failure, a block, not queried, or Ok with a fractional or
        // empty figure.
        for (const Case c : {Case{QueryStatus::Failed, "失败"},
                             {QueryStatus::RequestBlocked, "请求受限"},
                             {QueryStatus::NotQueried, "未查询"},
                             {QueryStatus::Ok, "12.5"},
                             {QueryStatus::Ok, ""}}) {
            QueryOutcome other = failedOutcome(c.status, "x");
            other.pc = other.mobile = other.overall = c.figure;
            EXPECT_FALSE(answerOf(key, other, "label", 2)) << c.figure;
        }
        // After flush the answer is in the store, where the overall figure is kept as the integer
        // 21.
        keeper.flush();
        Error error;
        EXPECT_EQ(store->answer(key, error)->overall, 21);
    }
    Error error;
    const StoredAnswer kept = *store->answer(key, error);
    // An answer serves a run that wants trends only when it has them. A not-indexed answer serves
    // either way, and any other status text serves neither.
    EXPECT_TRUE(servable(kept, true));
    StoredAnswer noTrends = kept;
    noTrends.trends.clear();
    EXPECT_TRUE(servable(noTrends, false));
    EXPECT_FALSE(servable(noTrends, true));
    StoredAnswer notIndexed = *answerOf(key, failedOutcome(QueryStatus::NotIndexed, "x"), "l", 3);
    EXPECT_TRUE(servable(notIndexed, true));
    EXPECT_EQ(outcomeOf(notIndexed).status, QueryStatus::NotIndexed);
    notIndexed.status = "失败";
    EXPECT_FALSE(servable(notIndexed, false));
}

// The window's list follows its table into the store: changed rows alone while rows only
// change or are added, the whole list after a removal; what is read back is the table.
TEST_F(StoreTest, TheListKeeperFollowsTheTableChangeByChange) {
    // ListKeeper writes the table into list id on each flush. readBack rebuilds a fresh table from
    // the stored rows and renders each one as keyword=overall/mark, with "-" for unqueried rows.
    std::shared_ptr<Store> store = open(path());
    ASSERT_TRUE(store);
    Error error;
    const std::int64_t id = *store->newList("list", error);
    auto table = std::make_shared<ResultsTable>();
    table->appendKeywords({"a", "b", "c"});
    const auto readBack = [&] {
        ResultsTable copy;
        appendStoredRows(copy, *store->list(id, error));
        std::vector<std::string> rows;
        for (int row = 0; row < copy.rowCount(); ++row)
            rows.push_back(
                copy.cellText(row, KeywordColumn) + "=" + copy.cellText(row, OverallColumn) + "/" +
                (copy.rowState(row).queried ? statusMark(copy.rowState(row).status) : "-"));
        return rows;
    };
    ListKeeper keeper(store, id, table);
    keeper.flush();
    EXPECT_EQ(readBack(), (std::vector<std::string>{"a=/-", "b=/-", "c=/-"}));
    QueryOutcome ok;
    ok.status = QueryStatus::Ok;
    ok.pc = ok.mobile = "1";
    ok.overall = "2";
    table->setOutcome(1, ok);
    table->setOutcome(2, failedOutcome(QueryStatus::Failed, "x"));
    table->appendKeywords({"d"});
    keeper.flush();
    // "b=2/" shows that an Ok outcome has an empty status mark, while a failed row carries its
    // mark in the overall cell and as its status.
    EXPECT_EQ(readBack(), (std::vector<std::string>{"a=/-", "b=2/", "c=失败/失败", "d=/-"}));
    // After a removal, the next flush must rewrite the whole list, leaving only b and d.
    table->removeRows({0, 2});
    keeper.flush();
    EXPECT_EQ(readBack(), (std::vector<std::string>{"b=2/", "d=/-"}));
    EXPECT_EQ(store->integrityCheck(), "ok");
}

// Checks sha256Hex against known digests, including a 56-byte input that needs two final blocks
// and a million-byte input. A label is 16 characters, does not contain the secret text, and
// changes when one character of the secret changes.
TEST(Sha256, KnownDigestsAndTheLabelHidesTheSecret) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", // 56 bytes: two tail blocks
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, digest] : cases)
        EXPECT_EQ(sha256Hex(input), digest) << input.size();
    const std::string label = secretLabel("BDUSS=secret-value");
    EXPECT_EQ(label.size(), 16u);
    EXPECT_EQ(label.find("secret"), std::string::npos);
    EXPECT_NE(label, secretLabel("BDUSS=secret-valuf"));
}

// The default store path lies in a folder named for the application and ends with store.sqlite.
TEST(StorePlace, IsTheUsersDataFolder) {
    const std::string place = Store::defaultPath();
    EXPECT_NE(place.find("Corvanta"), std::string::npos) << place;
    EXPECT_TRUE(place.ends_with("store.sqlite")) << place;
}

} // namespace
} // namespace corvanta
