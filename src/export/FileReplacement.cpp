#include "export/FileReplacement.h"

#include "util/FileError.h"
#include "util/FilePermissions.h"
#include "util/Platform.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// Why an existing target may not be replaced, or empty: a file marked read-only (no write
// permission for anyone), or one this user may not write, stays as it is, although the
// folder would let a new file be renamed over it.
Error protectionOf(const std::string& target) {
    std::error_code ec;
    const fs::file_status status = fs::status(platform::pathFromUtf8(target), ec);
    if (ec || !fs::is_regular_file(status))
        return {};
    constexpr fs::perms anyWrite =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if ((status.permissions() & anyWrite) == fs::perms::none)
        return {ErrorKind::ReadOnly, target,
                "\"" + target + "\" is read-only; it was left as it is."};
    if (!platform::userMayWrite(target))
        return {ErrorKind::NoPermission, target,
                "No permission to write \"" + target + "\"; it was left as it is."};
    return {};
}

} // namespace

FileReplacement::FileReplacement(std::string target) : target_(std::move(target)) {}

FileReplacement::~FileReplacement() {
    discard();
}

bool FileReplacement::create(Error& error) {
    std::error_code ec;
    const fs::path target = platform::pathFromUtf8(target_);
    if (fs::is_directory(target, ec)) {
        error = {ErrorKind::IsFolder, target_, "\"" + target_ + "\" is a folder, not a file."};
        return false;
    }
    // Only a plain file is replaced: never the file a link points to (a link planted under
    // the name would have the list written wherever it leads), nor a device or a pipe.
    const fs::file_status own = fs::symlink_status(target, ec);
    if (!ec && own.type() != fs::file_type::not_found && own.type() != fs::file_type::regular) {
        error = {ErrorKind::NotRegularFile, target_,
                 "\"" + target_ + "\" is a symbolic link or a special file; it was left as it is."};
        return false;
    }
    if (Error protection = protectionOf(target_)) {
        error = std::move(protection);
        return false;
    }
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<unsigned> digits(0, 0xFFFFFF);
    const fs::path folder = target.parent_path();
    int lastError = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".export-%06x.tmp", digits(random));
        const std::string candidate = platform::utf8FromPath(folder / name);
        errno = 0;
        // Created anew, never through a link: fail rather than reuse a name that exists.
        if (std::FILE* file = platform::openWithoutLinks(candidate, false)) {
            std::fclose(file);
            // The new file will hold what the target holds: no wider to read than it.
            limitPermissionsTo(candidate, target_);
            temporaryPath_ = candidate;
            pending_ = true;
            return true;
        }
        lastError = errno;
        if (lastError != EEXIST)
            break;
    }
    error = fileError(lastError, target_);
    return false;
}

bool FileReplacement::commit(Error& error) {
    if (!pending_) {
        error = {ErrorKind::WriteFailed, target_,
                 "There is no finished file to save as \"" + target_ + "\"."};
        return false;
    }
    // The target may have been protected while the new file was written.
    if (Error protection = protectionOf(target_)) {
        error = std::move(protection);
        discard();
        return false;
    }
    std::error_code ec;
    // Keep the permissions of the file being replaced.
    const fs::path target = platform::pathFromUtf8(target_);
    const fs::path temporary = platform::pathFromUtf8(temporaryPath_);
    const fs::file_status old = fs::status(target, ec);
    if (!ec && fs::is_regular_file(old))
        fs::permissions(temporary, old.permissions(), ec);
    fs::rename(temporary, target, ec);
    if (ec) {
        error = fileError(ec.value(), target_);
        discard();
        return false;
    }
    pending_ = false;
    return true;
}

void FileReplacement::discard() {
    if (!pending_)
        return;
    std::error_code ec;
    fs::remove(platform::pathFromUtf8(temporaryPath_), ec);
    pending_ = false;
}

bool closeWritten(std::FILE* file, const std::string& path, Error& error) {
    int failure = 0;
    errno = 0;
    if (std::fflush(file) != 0 || std::ferror(file))
        failure = errno ? errno : EIO;
    errno = 0;
    if (std::fclose(file) != 0 && failure == 0)
        failure = errno ? errno : EIO;
    if (failure == 0)
        return true;
    error = fileError(failure, path);
    return false;
}

} // namespace corvanta
