#pragma once

// Every call that is not portable C++ lives behind these functions: PlatformPosix.cpp
// and PlatformWindows.cpp implement them, and CMake builds the one for the platform.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::platform {

// The legacy code page's charset name: GB18030, which writes GBK bytes for every GBK
// character and still encodes everything else.
inline constexpr const char* legacyCharset = "GB18030";

// Converts bytes from one charset to another by name ("UTF-8", "UTF-16LE", "GB18030",
// "CP1252", ...). Nothing when a name is unknown or the input is not valid in `from`.
std::optional<std::string> convertCharset(std::string_view input, const std::string& from,
                                          const std::string& to);

// True when convertCharset knows the charset name.
bool isKnownCharset(const std::string& name);

// Converts like convertCharset but goes on past bad input: every sequence that is not
// valid in `from`, or that `to` cannot write, becomes `replacement` (bytes in `to`) and
// conversion resumes `skip(rest)` bytes further on, `rest` being the input not converted
// yet (at least one byte is skipped). An incomplete sequence at the very end becomes one
// `replacement`. Nothing only when a charset name is unknown.
std::optional<std::string>
convertCharsetLenient(std::string_view input, const std::string& from, const std::string& to,
                      std::string_view replacement,
                      const std::function<std::size_t(std::string_view rest)>& skip);

// Milliseconds since the machine started, as a 32-bit count that wraps after ~49.7 days.
std::uint32_t tickCount();

// The user's clock setting: true for a 12-hour clock (the locale's time format shows
// %I or %r; on Windows the locale's LOCALE_ITIME is 0), false for a 24-hour one.
bool uses12HourClock();

// Local calendar time now.
std::tm localTimeNow();
// Local calendar time of an instant (seconds since 1970, UTC).
std::tm localTimeAt(std::int64_t secondsSince1970);

// The user's desktop folder, without a trailing separator; the home folder when the
// desktop does not exist.
std::string desktopFolder();

// The folder for this user's own data, without a trailing separator: $XDG_DATA_HOME, else
// ~/.local/share; %LOCALAPPDATA% on Windows.
std::string userDataFolder();

// `seconds` since 1970 as UTC calendar time.
void utcTime(std::time_t seconds, std::tm& out);

// False when the current user may not write the existing file `path` (its permissions or a
// read-only drive forbid it); true otherwise, also when there is no such file.
bool userMayWrite(const std::string& path);

// File names are UTF-8 text everywhere in the program. These give the system's own form of
// such a name: std::filesystem and std::fopen take a std::string in the system's legacy
// code page on Windows, not in UTF-8.
inline std::filesystem::path pathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(utf8.data()), utf8.size());
}

// std::fopen for a file named in UTF-8. `mode` is std::fopen's, "x" (create, fail when the
// file exists) included; errno tells why when nothing is opened.
std::FILE* openFile(const std::string& path, const char* mode);

// Opens a file named in UTF-8 for writing in binary, never through a symbolic link at its
// name. `append` false creates a new file, failing with EEXIST when anything has the name
// (a link, a dangling one included); true opens an existing plain file at its end, failing
// with ELOOP for a link and EINVAL for anything but a plain file. errno tells why when
// nothing is opened.
std::FILE* openWithoutLinks(const std::string& path, bool append);

// An exclusive lock on a file, created when missing, for one process at a time: held until
// released; the system releases it when the process ends, a crash or a kill included, so it
// is never left behind. The file itself stays.
class FileLock {
public:
    enum class Result { Taken, HeldElsewhere, Failed };
    FileLock() = default;
    ~FileLock() { release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on `path` (UTF-8) without waiting.
    Result take(const std::string& path);
    void release();
    bool held() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

// Keeps the process from leaving a core dump when it crashes: its memory holds the
// accounts' cookies. Call once, first thing. (Windows writes none unless an administrator
// set up local crash dumps; there it does nothing.)
void disableCoreDumps();

// Makes memory blocks of a megabyte and more go back to the system as soon as they are
// freed. Without it the C library keeps a freed large block for later and, with many
// threads, one per thread: fifteen large answers read one after another would keep
// fifteen blocks resident. Call once, first thing. (Windows' heap already does so.)
void returnLargeBlocksWhenFreed();

// Runs `body` on a new detached thread. `stackSize` 0 takes the system's default stack;
// any other size is a minimum, raised to what the system and the build need to run.
// False, and `body` not run, when no thread could be started.
bool startThread(std::function<void()> body, std::size_t stackSize);

// Lowers the calling thread's scheduling priority a step below normal, so that background
// work (requests, their parsing) always leaves the window's thread room to run.
void lowerCurrentThreadPriority();

// The proxy the user's system settings name for programs: on Windows the Internet options
// (the ones browsers follow); empty everywhere else, where the environment's variables say it.
struct SystemProxySettings {
    std::string proxy;         // "host:port", or "http=host:port;https=host:port" and the like
    std::string bypass;        // addresses reached directly: "<local>;*.example.com;10.*"
    std::string autoConfigUrl; // the address of an automatic configuration (PAC) script
    bool autoDetect = false;   // "detect settings automatically" (WPAD)
};
SystemProxySettings systemProxySettings();

// The standard streams a console program writes to.
enum class StandardStream { Output, Error };

// True when the stream is a terminal (a console on Windows), false for a file or a pipe.
bool isTerminal(StandardStream stream);

// Takes over the interrupt keys of a console program: Ctrl-C (SIGINT) and a termination
// request (SIGTERM, or SIGHUP when the terminal goes away; Ctrl-Break and closing the console
// on Windows). The first one only sets the flag that interruptRequested() reads, so that the
// program can end its work in order; the next one ends the process at once with exit code
// 130. A SIGTERM or SIGHUP within half a second of the first of them is the same request
// (`timeout` sends it to the process and then to its group; a closing terminal's shell sends
// both). Call once, from the main
// thread, before the work starts.
void installInterruptHandler();

// True once an interrupt has arrived since installInterruptHandler().
bool interruptRequested();

// One object per thread, destroyed by `destroy` when its thread ends (or not at all for a
// thread the system ends without running thread-exit code). For objects that hold
// resources, instead of a thread_local object with a destructor: with mingw-w64's emulated
// thread-local storage such an object's memory is freed before its destructor runs.
// Make it a static object: it is never destroyed itself.
class ThreadSlot {
public:
    using Destroy = void (*)(void* object);
    explicit ThreadSlot(Destroy destroy);
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // The calling thread's object; null before set() on this thread.
    void* get() const;
    // Makes `object` the calling thread's one, to be destroyed when the thread ends. An
    // object set before on this thread is not destroyed.
    void set(void* object);

private:
    Destroy destroy_;
    std::size_t key_;
};

// The program's command-line arguments in UTF-8, argv[0] first. On Windows main()'s argv is
// in the legacy code page, which cannot hold every file name ("结果.xlsx" arrives as
// "??.xlsx" on a Western system): the arguments are read from the wide command line.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// A stream buffer that shows the UTF-8 text written to it on the console that `stream` is
// attached to, whatever the console's code page: through the console's wide-character calls,
// a character cut between two writes put together again, invalid bytes shown as U+FFFD. It
// may be written from several threads. Null when the stream is not a console (a file, a
// pipe), and on every system but Windows, where a terminal takes UTF-8 bytes as they are.
std::unique_ptr<std::streambuf> consoleStreamBuffer(StandardStream stream);

// Makes a console program's UTF-8 text read right where std::cout or std::cerr is a console
// (Windows' console shows the bytes in its own code page, GBK or 437, otherwise): those two
// then write through consoleStreamBuffer(). A file or a pipe still gets the UTF-8 bytes.
// Nothing elsewhere. Call once, from the main thread, before anything is written.
void useUtf8Console();

// The user's own credential store where the system has one that needs no library: Windows'
// Credential Manager (a generic credential of this user, kept on this computer). `name` is
// UTF-8 ("Corvanta/cookie"); a secret of any length is kept, in parts where the store limits
// one entry's size. Everywhere else there is none here and every call fails (the window
// reaches the desktop's Secret Service through its own library). `failure` gets the
// system's reason when a call fails.
enum class CredentialResult { Done, Missing, Failed };
CredentialResult writeCredential(const std::string& name, const std::string& secret,
                                 std::string& failure);
// Missing when nothing is kept under `name`.
CredentialResult readCredential(const std::string& name, std::string& secret, std::string& failure);
// Erases every part; Done too when nothing was kept.
CredentialResult eraseCredential(const std::string& name, std::string& failure);

} // namespace corvanta::platform
