/*
 * Checks the portable services of Platform.h against the running system: charset conversion in a
 * strict and a lenient form, starting threads, per-thread slots whose destroy function runs at
 * thread end, the tick counter and local time, the desktop folder, exclusive and link-refusing
 * file opening, the credential store, core dumps and returning freed memory. The conversion cases
 * form a parameter table, and each case gives the result of both forms side by side. Tests that
 * touch files make their own folder under the temporary directory and remove it at the end. The
 * folder names are non-ASCII, so every path passes through the UTF-8 conversions.
 */
#include "util/Platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif
#include <string>
#include <thread>
#include <vector>

// The promises of Platform.h that every platform module keeps alike.
namespace corvanta::platform {
namespace {

using namespace std::string_literals;

// One row of the conversion table: std::nullopt in strict or lenient means that call must fail as
// a whole, while a string is the exact bytes it must return.
struct ConversionCase {
    const char* name;
    std::string input;
    const char* from;
    const char* to;
    std::optional<std::string> strict;
    std::optional<std::string> lenient; // replacement "<?>", one byte skipped
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ConversionCase& c, std::ostream* out) {
    *out << c.name;
}

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, StrictFailsWhereLenientReplaces) {
    const ConversionCase& c = GetParam();
    // Strict conversion gives nullopt for any input it cannot convert whole; the lenient call gets
    // "<?>" as replacement and a skip function that always answers 1, so each bad spot costs one
    // input byte.
    EXPECT_EQ(convertCharset(c.input, c.from, c.to), c.strict);
    EXPECT_EQ(convertCharsetLenient(c.input, c.from, c.to, "<?>",
                                    [](std::string_view) { return std::size_t{1}; }),
              c.lenient);
}

// The s suffix keeps the NUL bytes of UTF-16LE output, where a plain literal would end at the
// first one; in InvalidInside, 'a' becomes "a\0", the bad byte "<?>" and 'b' "b\0"; an unknown
// charset on either side makes even the lenient call fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, Conversion,
    ::testing::Values(
        ConversionCase{"Utf8ToLegacy", "a中", "UTF-8", "GB18030", "a\xD6\xD0", "a\xD6\xD0"},
        ConversionCase{"NamesIgnoreLetterCase", "中", "utf-8", "gb18030", "\xD6\xD0", "\xD6\xD0"},
        ConversionCase{"Empty", "", "UTF-8", "UTF-16LE", "", ""},
        ConversionCase{"InvalidInside",
                       "a\xFF"
                       "b",
                       "UTF-8", "UTF-16LE", std::nullopt, "a\0<?>b\0"s},
        ConversionCase{"CutShortAtTheEndIsOneReplacement", "x\xE4\xB8", "UTF-8", "UTF-16LE",
                       std::nullopt, "x\0<?>"s},
        ConversionCase{"OddByteAtTheEnd", "a\0b"s, "UTF-16LE", "UTF-8", std::nullopt, "a<?>"},
        // One byte skipped leaves the character's other two bytes, each invalid alone.
        ConversionCase{"UnwritableInTarget", "a中b", "UTF-8", "CP1252", std::nullopt,
                       "a<?><?><?>b"},
        ConversionCase{"WesternCodePage", "caf\xE9", "CP1252", "UTF-8", "caf\xC3\xA9",
                       "caf\xC3\xA9"},
        ConversionCase{"BigEndian", "\x4E\x2D"s, "UTF-16BE", "UTF-8", "中", "中"},
        ConversionCase{"UnknownSource", "abc", "NO-SUCH-CHARSET", "UTF-8", std::nullopt,
                       std::nullopt},
        ConversionCase{"UnknownTarget", "abc", "UTF-8", "NO-SUCH-CHARSET", std::nullopt,
                       std::nullopt}),
    [](const ::testing::TestParamInfo<ConversionCase>& tested) {
        // Names each instance after its case, e.g.
        // Cases/Conversion.StrictFailsWhereLenientReplaces/InvalidInside.
        return std::string(tested.param.name);
    });

// The skip function receives the input from the bad byte to the end, and the number it returns is
// how many bytes are passed over; the assertions below show what happens with 0 and with a step
// past the end.
TEST(ConversionSkip, SeesTheRestFromTheBadSequenceAndStepsAtLeastOneByte) {
    std::vector<std::string> seen;
    // Each use clears seen, then records every rest the skip function is handed while it answers
    // the fixed step.
    const auto lenient = [&](std::string_view input, std::size_t step) {
        seen.clear();
        return convertCharsetLenient(input, "UTF-8", "UTF-16LE", "?", [&](std::string_view rest) {
            seen.emplace_back(rest);
            return step;
        });
    };
    // Step 2 passes over both bad bytes under a single "?" and resumes at 'b'; seen holds one
    // entry because only one bad spot was met.
    EXPECT_EQ(lenient("a\xFF\xFE"
                      "bc",
                      2),
              "a\0?b\0c\0"s);
    EXPECT_EQ(seen, std::vector<std::string>{"\xFF\xFE"
                                             "bc"});
    EXPECT_EQ(lenient("a\xFF"
                      "bc",
                      0),
              "a\0?b\0c\0"s)
        << "a step of 0 still moves on";
    // From position 1 of the 4-byte input, a step of 100 passes the end, so nothing after the
    // marker is converted.
    EXPECT_EQ(lenient("a\xFF"
                      "bc",
                      100),
              "a\0?"s)
        << "a step past the end stops there";
    EXPECT_TRUE(isKnownCharset("UTF-8"));
    // legacyCharset from Platform.h must be a name the converter accepts.
    EXPECT_TRUE(isKnownCharset(legacyCharset));
    EXPECT_FALSE(isKnownCharset("NO-SUCH-CHARSET"));
}

// The second argument is the requested stack size.
TEST(PlatformThreads, AnEmptyBodyStartsNothing) {
    EXPECT_FALSE(startThread({}, 0));
}

// A tiny requested stack is raised to what ordinary code needs; many threads start at once.
TEST(PlatformThreads, SmallStacksAreRaisedToAUsefulSize) {
    // Forty threads, each asking for a 1-byte stack; the 32 KiB local array below only works if
    // the size was raised.
    constexpr int threads = 40;
    std::atomic<int> finished{0};
    for (int i = 0; i < threads; ++i) {
        ASSERT_TRUE(startThread(
            [&finished] {
                // volatile keeps the writes, one every 512 bytes, so the stack pages are really
                // touched and not optimised away.
                volatile char buffer[32 * 1024];
                for (std::size_t at = 0; at < sizeof buffer; at += 512)
                    buffer[at] = static_cast<char>(at);
                finished.fetch_add(1);
            },
            1));
    }
    // The test polls the counter instead of joining, for at most 30 seconds, so a thread that
    // never ran fails the check instead of hanging the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished.load() < threads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(finished.load(), threads);
}

// What a thread keeps in a ThreadSlot: the destroy function must get the very object, whole.
struct SlotObject {
    // The destroy function records owner, so an object handed back whole shows up under its own
    // name.
    std::string owner;
    std::atomic<int>* destroyed;
    std::vector<std::string>* seen;
    std::mutex* seenLock;
};

// Destroy function of both slots: it records the owner under the lock, counts the call, then frees
// the object.
void destroySlotObject(void* object) {
    auto* slotObject = static_cast<SlotObject*>(object);
    {
        std::lock_guard<std::mutex> lock(*slotObject->seenLock);
        slotObject->seen->push_back(slotObject->owner);
    }
    slotObject->destroyed->fetch_add(1);
    delete slotObject;
}

// Each thread sees only its own object, starting from none, and every object is destroyed
// with its contents intact when its thread ends, for threads of both kinds the program uses.
TEST(PlatformThreadSlot, EachThreadsObjectIsItsOwnAndDestroyedWhenTheThreadEnds) {
    // Two slots: an object set in one must never show in the other.
    static ThreadSlot slot(destroySlotObject);
    static ThreadSlot otherSlot(destroySlotObject);
    std::atomic<int> destroyed{0};
    std::atomic<int> wrong{0};
    std::atomic<int> finished{0};
    std::vector<std::string> seen;
    std::mutex seenLock;
    // Each body checks that both slots start empty on its thread and that its own object stays in
    // place through 100 yields while other threads run. It then leaves a second object in the
    // other slot, so every body leaves two objects to destroy.
    const auto body = [&](const std::string& owner) {
        if (slot.get() != nullptr || otherSlot.get() != nullptr)
            wrong.fetch_add(1);
        auto* mine = new SlotObject{owner, &destroyed, &seen, &seenLock};
        slot.set(mine);
        for (int i = 0; i < 100; ++i) {
            std::this_thread::yield();
            if (slot.get() != mine || otherSlot.get() != nullptr)
                wrong.fetch_add(1);
        }
        // The trailing ' tells this second object apart from the first in the seen list.
        otherSlot.set(new SlotObject{owner + "'", &destroyed, &seen, &seenLock});
        finished.fetch_add(1);
    };
    // 8 std::thread bodies and 8 startThread bodies, each leaving 2 objects: 16 bodies and 32
    // destroy calls in all.
    constexpr int each = 8;
    std::vector<std::thread> threads;
    for (int i = 0; i < each; ++i)
        threads.emplace_back(body, "std" + std::to_string(i));
    // Threads from startThread are not joined here; their end is seen only through the destroy
    // count.
    for (int i = 0; i < each; ++i)
        ASSERT_TRUE(startThread([&body, i] { body("pool" + std::to_string(i)); }, 0));
    for (std::thread& thread : threads)
        thread.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for all 32 destroy calls, since objects are destroyed only as their threads end.
    while (destroyed.load() < 4 * each && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(finished.load(), 2 * each);
    EXPECT_EQ(wrong.load(), 0);
    // destroyed is raised after the push into seen, so reaching 32 means seen is complete before
    // it is read.
    ASSERT_EQ(destroyed.load(), 4 * each);
    std::lock_guard<std::mutex> lock(seenLock);
    // Threads end in any order, so both lists are sorted; expected holds pool0, pool0', std0,
    // std0' and so on.
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected;
    for (int i = 0; i < each; ++i)
        for (const char* kind : {"std", "pool"})
            for (const char* mark : {"", "'"})
                expected.push_back(kind + std::to_string(i) + mark);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

TEST(PlatformClock, TickCountCountsMilliseconds) {
    // Unsigned subtraction gives the true gap even if the 32-bit counter wraps between the reads:
    // 0xFFFFFF00 before and 0xC8 after give 456.
    const std::uint32_t before = tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::uint32_t elapsed = tickCount() - before; // wraps like the counter
    EXPECT_GE(elapsed, 150u);
    // The upper bound catches a counter in another unit: microseconds would give about 200000
    // here.
    EXPECT_LT(elapsed, 60000u);
}

TEST(PlatformClock, LocalTimeIsNow) {
    std::tm local = localTimeNow();
    const std::time_t now = std::time(nullptr);
    // tm_year counts years since 1900, so at least 120 rules out a zeroed struct or a result at
    // the epoch (70).
    EXPECT_GE(local.tm_year, 120);
    EXPECT_LE(local.tm_mon, 11);
    EXPECT_GE(local.tm_mday, 1);
    // -1 lets mktime work out daylight saving itself; the round trip back to time_t must land
    // within 5 seconds of time().
    local.tm_isdst = -1;
    const double apart = std::difftime(std::mktime(&local), now);
    EXPECT_LT(apart < 0 ? -apart : apart, 5.0);
}

TEST(PlatformFolders, DesktopIsAnExistingFolderWithoutTrailingSeparator) {
    const std::string desktop = desktopFolder();
    ASSERT_FALSE(desktop.empty());
    const char last = desktop.back();
    // A root such as "/" or "C:\" needs its separator, so the rule applies only past 3 characters.
    if (desktop.size() > 3) {
        EXPECT_TRUE(last != '/' && last != '\\') << desktop;
    }
    // pathFromUtf8 makes the native path, so a desktop name with non-ASCII characters is still
    // found.
    EXPECT_TRUE(std::filesystem::is_directory(pathFromUtf8(desktop))) << desktop;
}

TEST(PlatformFiles, OpenFileCreatesExclusivelyWithX) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / fs::path(u8"corvanta-平台-test");
    // Starts from an empty folder whatever a run before left in it.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string name = utf8FromPath(folder / fs::path(u8"文件.bin"));
    // The "x" flag of C11 fopen makes creation fail when the file already exists.
    std::FILE* file = openFile(name, "wbx");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite("abc", 1, 3, file), 3u);
    std::fclose(file);
    EXPECT_EQ(openFile(name, "wbx"), nullptr) << "the file exists";
    EXPECT_EQ(fs::file_size(folder / fs::path(u8"文件.bin")), 3u) << "and is left alone";
    file = openFile(name, "rb");
    ASSERT_NE(file, nullptr);
    char bytes[4] = {};
    // Asking for 4 bytes returns the 3 that exist; the zeroed fourth byte ends the string for the
    // comparison.
    EXPECT_EQ(std::fread(bytes, 1, 4, file), 3u);
    std::fclose(file);
    EXPECT_EQ(std::string(bytes), "abc");
    fs::remove_all(folder);
}

// Files the program writes beside OUT (its journal, a list's temporary file) are never
// written through a link: a new one is made anew or not at all, and only a plain file is
// continued.
TEST(PlatformFiles, OpenWithoutLinksNeverGoesThroughALink) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / fs::path(u8"corvanta-链接-test");
    fs::remove_all(folder);
    fs::create_directories(folder);
    // at gives the UTF-8 name of a file in the folder; text reads up to 64 bytes of it, or gives
    // an empty string when it cannot be opened.
    const auto at = [&](const char8_t* name) { return utf8FromPath(folder / fs::path(name)); };
    const auto text = [&](const char8_t* name) {
        std::FILE* file = openFile(at(name), "rb");
        std::string bytes(64, '\0');
        bytes.resize(file ? std::fread(bytes.data(), 1, bytes.size(), file) : 0);
        if (file)
            std::fclose(file);
        return bytes;
    };
    // With append false, a new file is created and a second open fails with EEXIST instead of
    // truncating the journal.
    std::FILE* file = openWithoutLinks(at(u8"日志.journal"), false);
    ASSERT_NE(file, nullptr);
    std::fputs("one\n", file);
    std::fclose(file);
    EXPECT_EQ(openWithoutLinks(at(u8"日志.journal"), false), nullptr);
    EXPECT_EQ(errno, EEXIST);
    // With append true, an existing plain file is opened for writing at its end; a missing file or
    // a folder gives nullptr.
    file = openWithoutLinks(at(u8"日志.journal"), true);
    ASSERT_NE(file, nullptr);
    std::fputs("two\n", file);
    std::fclose(file);
    EXPECT_EQ(text(u8"日志.journal"), "one\ntwo\n");
    EXPECT_EQ(openWithoutLinks(at(u8"missing.journal"), true), nullptr);
    EXPECT_EQ(openWithoutLinks(utf8FromPath(folder), true), nullptr) << "a folder";
#ifndef _WIN32
    // A link to the real journal and a dangling link are both refused in both modes; the journal
    // stays as it was and the dangling link's target is never created.
    fs::create_symlink(folder / fs::path(u8"日志.journal"), folder / "link.journal");
    fs::create_symlink(folder / "nowhere", folder / "dangling.journal");
    for (const bool append : {false, true}) {
        EXPECT_EQ(openWithoutLinks(at(u8"link.journal"), append), nullptr) << append;
        EXPECT_EQ(openWithoutLinks(at(u8"dangling.journal"), append), nullptr) << append;
    }
    EXPECT_EQ(text(u8"日志.journal"), "one\ntwo\n");
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
#endif
    fs::remove_all(folder);
}

// Windows' Credential Manager keeps a secret, a long one in parts, gives it back whole and
// erases it, parts and all; a shorter secret written over a longer one leaves none of the
// longer one's parts. Elsewhere there is no such store here and every call says so.
TEST(PlatformCredentials, KeepGiveBackAndEraseSecretsOfAnyLength) {
    std::string failure, secret;
    // The time and tick count make a fresh entry name on each run.
    const std::string name =
        "Corvanta-test/" + std::to_string(std::time(nullptr)) + "-" + std::to_string(tickCount());
#ifndef _WIN32
    // Off Windows, every call reports Failed and says why in failure.
    EXPECT_EQ(writeCredential(name, "BDUSS=x", failure), CredentialResult::Failed);
    EXPECT_EQ(readCredential(name, secret, failure), CredentialResult::Failed);
    EXPECT_EQ(eraseCredential(name, failure), CredentialResult::Failed);
    EXPECT_FALSE(failure.empty());
#else
    EXPECT_EQ(readCredential(name, secret, failure), CredentialResult::Missing) << failure;
    // Sizes around the 2560 bytes one entry holds; the last, shorter one over longer ones.
    for (const std::size_t size : {std::size_t{0}, std::size_t{9}, std::size_t{2560},
                                   std::size_t{2561}, std::size_t{9000}, std::size_t{40}}) {
        std::string written;
        for (std::size_t i = 0; i < size; ++i)
            written += static_cast<char>(i % 7 == 0 ? '\xe6' : 'a' + static_cast<int>(i % 26));
        ASSERT_EQ(writeCredential(name, written, failure), CredentialResult::Done) << failure;
        ASSERT_EQ(readCredential(name, secret, failure), CredentialResult::Done) << failure;
        EXPECT_EQ(secret, written) << size;
    }
    // The last write, 40 bytes, fits one entry, so the "#1" part left by the 9000-byte write must
    // be gone.
    EXPECT_EQ(readCredential(name + "#1", secret, failure), CredentialResult::Missing);
    // 6000 bytes fill three entries (2560 + 2560 + 880), named name, name#1 and name#2; erase must
    // remove all three.
    ASSERT_EQ(writeCredential(name, std::string(6000, 'c'), failure), CredentialResult::Done);
    EXPECT_EQ(eraseCredential(name, failure), CredentialResult::Done) << failure;
    for (const char* part : {"", "#1", "#2"})
        EXPECT_EQ(readCredential(name + part, secret, failure), CredentialResult::Missing) << part;
    // Erasing a name that is already gone still reports Done.
    EXPECT_EQ(eraseCredential(name, failure), CredentialResult::Done) << failure;
#endif
}

#ifndef _WIN32
TEST(PlatformProcess, NoCoreDumpOnceDisabled) {
    // Both the soft and the hard RLIMIT_CORE must be 0; with the hard limit at 0, an unprivileged
    // process cannot raise the soft one again.
    disableCoreDumps();
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, 0u);
    EXPECT_EQ(limit.rlim_max, 0u);
}
#endif

// The sanitizers bring their own allocator, which the setting does not reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__GLIBC__) && !defined(SANITIZER_ALLOCATOR)
// Resident size in KiB from the second field of /proc/self/statm, which counts pages; -1 when the
// file cannot be read.
long residentKiB() {
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    // With 4096-byte pages, 3000 resident pages give 3000 * 4 = 12000 KiB.
    return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// A block filled and freed; the compiler may not leave out the allocation.
void fillAndFree(std::size_t size) {
    char* block = static_cast<char*>(std::malloc(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, size);
    // The empty asm takes block as an input and clobbers memory, so the compiler must keep the
    // memset and the allocation.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
}

TEST(PlatformMemory, ALargeBlockGoesBackToTheSystemWhenFreed) {
    // Called before any large allocation, so its setting governs every block below.
    returnLargeBlocksWhenFreed();
    constexpr std::size_t kSize = 16u << 20; // an answer's most
    // Left to itself, the C library takes a first large block freed as a sign to keep the
    // next ones.
    fillAndFree(kSize);
    const long before = residentKiB();
    ASSERT_GT(before, 0);
    char* block = static_cast<char*>(std::malloc(kSize));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kSize);
    asm volatile("" : : "r"(block) : "memory");
    const long filled = residentKiB();
    std::free(block);
    const long after = residentKiB();
    // Filling 16 MiB must add over 12 MiB (12288 KiB) resident, and after free less than 4 MiB
    // (4096 KiB) above the start may remain.
    EXPECT_GT(filled - before, 12L << 10);
    EXPECT_LT(after - before, 4L << 10) << "resident after the block was freed";
}
#endif

} // namespace
} // namespace corvanta::platform
