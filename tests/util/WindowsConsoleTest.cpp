// The console stream buffer of the Windows platform module, checked on a real console: the
// test writes through it into a screen buffer of its own and reads back the characters the
// console holds. Built only into the Windows suite (cmake/windows-check); skipped where the
// process has no usable console (Wine with its output sent to a file).
#include "util/Platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace corvanta::platform {
namespace {

// A fresh screen buffer of the process's console (one is made when the process has none),
// standing in for standard output while the test runs.
class ConsoleScreen : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = newScreen();
        if (screen_ == INVALID_HANDLE_VALUE) {
            // No console (output sent to a file with no console behind it): a console of the
            // process's own.
            FreeConsole();
            AllocConsole();
            screen_ = newScreen();
        }
        DWORD mode = 0;
        if (screen_ != INVALID_HANDLE_VALUE && !GetConsoleMode(screen_, &mode)) {
            CloseHandle(screen_); // a console without a terminal or window behind it
            screen_ = INVALID_HANDLE_VALUE;
        }
        if (screen_ == INVALID_HANDLE_VALUE)
            GTEST_SKIP() << "no console to write to (scripts/windows-check.sh runs these in one)";
        saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
        savedCodePage_ = GetConsoleOutputCP();
        SetStdHandle(STD_OUTPUT_HANDLE, screen_);
    }
    void TearDown() override {
        if (screen_ == INVALID_HANDLE_VALUE)
            return;
        SetStdHandle(STD_OUTPUT_HANDLE, saved_);
        if (savedCodePage_ != 0)
            SetConsoleOutputCP(savedCodePage_);
        CloseHandle(screen_);
    }

    static HANDLE newScreen() {
        return CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         CONSOLE_TEXTMODE_BUFFER, nullptr);
    }

    // The characters of one row of the screen buffer, trailing blanks left out.
    std::wstring row(short y) const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(screen_, &info);
        std::vector<wchar_t> cells(static_cast<std::size_t>(std::max<SHORT>(info.dwSize.X, 1)));
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen_, cells.data(), static_cast<DWORD>(cells.size()),
                                    COORD{0, y}, &read);
        std::wstring text(cells.data(), read);
        while (!text.empty() && text.back() == L' ')
            text.pop_back();
        return text;
    }

    HANDLE screen_ = INVALID_HANDLE_VALUE;
    HANDLE saved_ = nullptr;
    UINT savedCodePage_ = 0;
};

TEST_F(ConsoleScreen, ChineseReadsRightWhateverTheCodePage) {
    // A Western and a Chinese console code page: neither may change the characters shown.
    for (const UINT codePage : {437u, 936u}) {
        SCOPED_TRACE(codePage);
        SetConsoleOutputCP(codePage);
        SetConsoleCursorPosition(screen_, COORD{0, 0});
        const auto buffer = consoleStreamBuffer(StandardStream::Output);
        ASSERT_NE(buffer, nullptr);
        std::ostream out(buffer.get());
        out << "当前cookie无效，请更换！\r\n"
            << "wrote 结果 1.xlsx" << std::flush;
        EXPECT_EQ(row(0), L"当前cookie无效，请更换！");
        EXPECT_EQ(row(1), L"wrote 结果 1.xlsx");
    }
}

TEST_F(ConsoleScreen, CharactersCutBetweenWritesArePutTogether) {
    const auto buffer = consoleStreamBuffer(StandardStream::Output);
    ASSERT_NE(buffer, nullptr);
    std::ostream out(buffer.get());
    // Byte by byte: every character of two, three and four bytes arrives in pieces; an
    // invalid byte shows as U+FFFD and does not swallow the character after it.
    const std::string text = "é手机\xFF"
                             "a\xF0\xA0\x80\x80字";
    for (const char byte : text)
        out.put(byte);
    out.flush();
    EXPECT_EQ(row(0).substr(0, 4), L"é手机\uFFFD");
    EXPECT_NE(row(0).find(L"a"), std::wstring::npos);
    EXPECT_NE(row(0).find(L"字"), std::wstring::npos);
    EXPECT_EQ(row(0).find(L"\uFFFD", 4), std::wstring::npos) << "the four-byte character broke";
}

TEST_F(ConsoleScreen, WritesFromSeveralThreadsKeepTheirCharactersWhole) {
    const auto buffer = consoleStreamBuffer(StandardStream::Output);
    ASSERT_NE(buffer, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&buffer] {
            std::ostream out(buffer.get());
            for (int i = 0; i < 50; ++i)
                out << "测";
        });
    for (std::thread& thread : threads)
        thread.join();
    // However the console lays wide characters out in its cells: 200 of them, nothing else.
    std::wstring all;
    for (short y = 0; y < 20; ++y)
        all += row(y);
    EXPECT_EQ(std::count(all.begin(), all.end(), L'测'), 200);
    EXPECT_EQ(all.find_first_not_of(L"测 "), std::wstring::npos);
}

TEST(ConsoleStreamBuffer, NoneForAFile) {
    // The suite runs with standard error sent to a file or a pipe by the check script, or
    // to a console by hand: the buffer is there exactly when it is a console.
    DWORD mode = 0;
    const bool console = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
    EXPECT_EQ(consoleStreamBuffer(StandardStream::Error) != nullptr, console);
}

} // namespace
} // namespace corvanta::platform
