#include "core/Store.h"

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
        folder = fs::temp_directory_path() / ("corvanta-store-" + std::to_string(seed()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string path(const std::string& name = "store.sqlite") const {
        return platform::utf8FromPath(folder / name);
    }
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
    auto store = open(file);
    ASSERT_TRUE(store);
    Error error;
    EXPECT_EQ(store->answer(ok.key, error), ok);
    EXPECT_EQ(store->answer(notIndexed.key, error), notIndexed);

    const AnswerKey others[] = {
        {"手机", 911, "2026-11-13", "2026-12-12"}, // another area
        {"手机", 0, "2026-11-14", "2026-12-13"},   // "30 days" asked a day later
        {"手机", 0, "2026-11-13", "2026-12-11"},
        {"手机 ", 0, "2026-11-13", "2026-12-12"},
    };
    for (const AnswerKey& key : others)
        EXPECT_EQ(store->answer(key, error), std::nullopt)
            << key.keyword << key.area << key.firstDay;
    EXPECT_FALSE(error);

    // The same conditions asked again replace the answer.
    StoredAnswer again = answer("手机", 130);
    ASSERT_TRUE(store->putAnswers({again}, error));
    EXPECT_EQ(store->answer(ok.key, error), again);
    EXPECT_EQ(store->answerCount(), 2);
}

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
    EXPECT_EQ(store->days("k", 0, "all", "2026-01-02", "2026-01-02", error).size(), 1u);
    EXPECT_EQ(store->days("k", 0, "wise", "2026-01-01", "2026-01-31", error).size(), 0u);
    EXPECT_EQ(store->days("k", 911, "all", "2026-01-01", "2026-01-31", error).size(), 1u);
    EXPECT_FALSE(error);
}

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
    for (size_t i = 4096 + 100; i < pagesDamaged.size(); i += 997)
        pagesDamaged[i] = static_cast<char>(pagesDamaged[i] ^ 0x5A);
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
        ASSERT_NE(opened->setAside, "");
        EXPECT_EQ(bytes(opened->setAside), c.bytes);
        ASSERT_TRUE(opened->store->putAnswers({answer("new", 1)}, error));
        EXPECT_EQ(opened->store->answerCount(), 1);
        EXPECT_EQ(opened->store->integrityCheck(), "ok");
    }
}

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

    std::vector<std::int64_t> all = turns[0];
    all.insert(all.end(), turns[1].begin(), turns[1].end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 2u * kEach);
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_GE(all[i] - all[i - 1], kGap) << i;
    Error error;
    const auto state = first->account("acct", error);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->nextTurnMs, all.back() + kGap);
}

TEST_F(StoreTest, TheLedgerKeepsRestsRefusalsAndTodaysRequestsAcrossReopening) {
    const std::string file = path();
    constexpr std::int64_t kDay1 = 1'765'500'000'000; // 2025-12-12, UTC
    {
        auto store = open(file);
        ASSERT_TRUE(store);
        Error error;
        EXPECT_EQ(store->takeTurn("a", 10'000, kDay1, error), kDay1);
        EXPECT_EQ(store->takeTurn("a", 10'000, kDay1 + 1, error), kDay1 + 10'000);
        // A pace asked later than the next turn starts from now.
        EXPECT_EQ(store->takeTurn("a", 10'000, kDay1 + 60'000, error), kDay1 + 60'000);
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

TEST(StorePlace, IsTheUsersDataFolder) {
    const std::string place = Store::defaultPath();
    EXPECT_NE(place.find("Corvanta"), std::string::npos) << place;
    EXPECT_TRUE(place.ends_with("store.sqlite")) << place;
}

} // namespace
} // namespace corvanta
