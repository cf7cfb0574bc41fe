// The memory an answer's reading takes, measured exactly: this test program counts every
// byte allocated through operator new, so the peak is the same on every run.

#include "query/AnswerJson.h"
#include "query/QueryTask.h"
#include "web/WebFetch.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> current{0};
std::atomic<long long> peak{0};

// Each block carries its size in front of it, so that a delete knows what it gives back.
constexpr std::size_t kHeader = 16;

void* allocate(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    if (counting.load(std::memory_order_relaxed)) {
        const long long now =
            current.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
        long long seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    return static_cast<char*>(block) + kHeader;
}

void release(void* pointer) noexcept {
    if (pointer == nullptr)
        return;
    void* block = static_cast<char*>(pointer) - kHeader;
    if (counting.load(std::memory_order_relaxed))
        current.fetch_sub(static_cast<long long>(*static_cast<std::size_t*>(block)));
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* pointer) noexcept {
    release(pointer);
}
void operator delete[](void* pointer) noexcept {
    release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    release(pointer);
}

namespace corvanta {
namespace {

constexpr std::size_t kAnswerBytes = kOwnRequestMaxBodyBytes; // 16 MiB, the most accepted

// `head`, then `unit` repeated, then `tail`: an answer of about kAnswerBytes bytes.
std::string filled(const std::string& head, const std::string& unit, const std::string& tail) {
    std::string text = head;
    text.reserve(kAnswerBytes + unit.size());
    while (text.size() + unit.size() + tail.size() <= kAnswerBytes)
        text += unit;
    if (text.back() == ',')
        text.pop_back();
    return text + tail;
}

// An object with a different key for every empty object it holds.
std::string manyKeys() {
    std::string text = "{\"status\":0,\"data\":{";
    text.reserve(kAnswerBytes);
    for (int i = 0; text.size() + 20 < kAnswerBytes; ++i)
        text += "\"k" + std::to_string(i) + "\":{},";
    text.pop_back();
    return text + "}}";
}

// Bytes allocated at the peak of reading `answer`, beyond what was held before.
long long peakOfReading(const std::string& answer, QueryOutcome& outcome) {
    WebExchange exchange;
    exchange.statusText = "200 OK";
    exchange.responseHeaders = "HTTP/1.1 200 OK\r\n\r\n";
    current = 0;
    peak = 0;
    counting = true;
    outcome = readIndexAnswer(exchange, answer);
    counting = false;
    return peak.load();
}

// Whatever shape a 16 MiB answer has, reading it takes a small multiple of its size, and
// far less than the 600 MB that nested empty objects once cost.
TEST(AnswerMemory, A16MiBHostileAnswerIsReadWellUnder200MB) {
    const std::string ratios = "{\"status\":0,\"data\":{\"generalRatio\":[";
    struct Case {
        const char* name;
        std::string answer;
    };
    const Case cases[] = {
        {"empty objects", filled(ratios, "{},", "]}}")},
        {"empty arrays", filled(ratios, "[],", "]}}")},
        {"nested empty objects", filled(ratios, "{\"a\":{\"b\":{\"c\":{}}}},", "]}}")},
        {"small numbers", filled(ratios, "0,", "]}}")},
        {"many keys", manyKeys()},
        {"deep nesting", filled("{\"status\":1,\"message\":", "[", "")},
        {"one long string", filled("{\"status\":1,\"message\":\"", "x", "\"}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.answer.size(), kAnswerBytes - 64);
        QueryOutcome outcome;
        const long long bytes = peakOfReading(c.answer, outcome);
        std::cout << c.name << ": peak " << bytes / (1024 * 1024) << " MiB for "
                  << c.answer.size() / (1024 * 1024) << " MiB of answer" << std::endl;
        EXPECT_LT(bytes, 200LL * 1024 * 1024);
        EXPECT_FALSE(outcome.ok());
        EXPECT_FALSE(outcome.reason.empty());
    }
}

// Large answers arriving on many threads at once are read in turn: together they cost
// about one reading, however many there are.
TEST(AnswerMemory, LargeAnswersReadOnManyThreadsAtOnceCostOneReading) {
    const std::string answer =
        filled("{\"status\":0,\"data\":{\"generalRatio\":[", "{\"a\":{\"b\":{\"c\":{}}}},", "]}}");
    QueryOutcome outcome;
    const long long one = peakOfReading(answer, outcome);

    constexpr int kThreads = 4;
    const std::vector<std::string> answers(kThreads, answer);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<QueryOutcome> outcomes(kThreads);
    WebExchange exchange;
    exchange.statusText = "200 OK";
    exchange.responseHeaders = "HTTP/1.1 200 OK\r\n\r\n";
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    current = 0;
    peak = 0;
    counting = true;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            outcomes[i] = readIndexAnswer(exchange, answers[i]);
        });
    while (ready.load() < kThreads)
        std::this_thread::yield();
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    counting = false;
    std::cout << kThreads << " readings at once: peak " << peak.load() / (1024 * 1024)
              << " MiB; one alone: " << one / (1024 * 1024) << " MiB" << std::endl;
    EXPECT_LT(peak.load(), one + one / 2);
    for (const QueryOutcome& each : outcomes)
        EXPECT_EQ(each.reason, outcome.reason);
}

// Small answers, the service's own, never wait for a large one being read.
TEST(AnswerMemory, ASmallAnswerIsReadWhileALargeOneHoldsItsTurn) {
    const AnswerReadingTurn large(kLargeAnswerBytes + 1);
    std::atomic<bool> read{false};
    std::thread small([&] {
        const AnswerReadingTurn turn(4096);
        read = true;
    });
    small.join(); // would never end if the small answer waited for the large one's turn
    EXPECT_TRUE(read.load());
}

} // namespace
} // namespace corvanta
