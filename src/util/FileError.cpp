/*
 * Turns the errno value of a failed file write or read into an Error with a kind, the path as its
 * subject and readable detail text. describeFileError and fileError branch on the same errno
 * cases, so the text and the kind agree. For ENOENT both look at the disk to tell a missing folder
 * from an existing one that refuses new files. readError asks the file's current state first, and
 * uses errno only for permission or other failures.
 */
#include "util/FileError.h"

#include "util/Platform.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace corvanta {

namespace {

// Names are UTF-8 on every platform.
std::string folderOf(const std::string& path) {
    // For a bare name such as "report.xlsx" the parent path is empty, so "." (the current folder)
    // is named instead.
    const std::filesystem::path parent = platform::pathFromUtf8(path).parent_path();
    return parent.empty() ? std::string(".") : platform::utf8FromPath(parent);
}

} // namespace

std::string describeFileError(int errorNumber, const std::string& path) {
    const std::string quoted = "\"" + path + "\"";
    switch (errorNumber) {
    case ENOENT: {
        // A folder that exists but takes no new files (such as a system folder) is not
        // a missing one.
        std::error_code ec;
        // A write fails with ENOENT when the folder cannot take the file, so the parent is probed;
        // the error_code form never throws, and a failed probe counts as a missing folder.
        const std::string folder = folderOf(path);
        if (std::filesystem::is_directory(platform::pathFromUtf8(folder), ec))
            return "The folder \"" + folder + "\" does not accept new files.";
        return "The folder \"" + folder + "\" does not exist.";
    }
    case ENOTDIR:
        return "The path " + quoted + " goes through something that is not a folder.";
    case EACCES:
    case EPERM:
        return "No permission to write " + quoted + ".";
    case EROFS:
        return "The folder of " + quoted + " is on a read-only drive.";
    case ENOSPC:
#ifdef EDQUOT
    // EDQUOT is not defined on every platform; where it is, a full quota is reported like a full
    // disk.
    case EDQUOT:
#endif
        return "The disk is full: " + quoted + " could not be written.";
    case EFBIG:
        return quoted + " would be larger than the drive allows for one file.";
    case EISDIR:
        return quoted + " is a folder, not a file.";
    case ENAMETOOLONG:
        return "The file name " + quoted + " is too long.";
    case EBUSY:
    case ETXTBSY:
        return quoted + " is in use by another program.";
    default:
        // Any other errno falls back to the system's generic message for that number, inside the
        // library's own sentence.
        return "Could not write " + quoted + ": " + std::generic_category().message(errorNumber) +
               ".";
    }
}

} // namespace corvanta

namespace corvanta {

Error fileError(int errorNumber, const std::string& path) {
    Error error;
    error.subject = path;
    error.detail = describeFileError(errorNumber, path);
    switch (errorNumber) {
    case ENOENT: {
        std::error_code ec;
        // Runs the same folder test as describeFileError, so the kind matches the detail text for
        // ENOENT.
        error.kind = std::filesystem::is_directory(platform::pathFromUtf8(folderOf(path)), ec)
                         ? ErrorKind::FolderRefusesFiles
                         : ErrorKind::FolderMissing;
        break;
    }
    case ENOTDIR:
        error.kind = ErrorKind::NotAFolder;
        break;
    case EACCES:
    case EPERM:
        error.kind = ErrorKind::NoPermission;
        break;
    case EROFS:
        error.kind = ErrorKind::ReadOnly;
        break;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        error.kind = ErrorKind::DiskFull;
        break;
    case EFBIG:
        error.kind = ErrorKind::FileTooLarge;
        break;
    case EISDIR:
        error.kind = ErrorKind::IsFolder;
        break;
    case ENAMETOOLONG:
        error.kind = ErrorKind::NameTooLong;
        break;
    case EBUSY:
    case ETXTBSY:
        error.kind = ErrorKind::InUse;
        break;
    default:
        error.kind = ErrorKind::WriteFailed;
        break;
    }
    return error;
}

Error readError(int errorNumber, const std::string& path) {
    std::error_code ec;
    // The file's state outranks errno: a folder or a missing file gets its own kind whatever errno
    // says, and status() with an error_code never throws.
    const auto status = std::filesystem::status(platform::pathFromUtf8(path), ec);
    if (status.type() == std::filesystem::file_type::directory)
        return {ErrorKind::IsFolder, path, {}};
    if (status.type() == std::filesystem::file_type::not_found)
        return {ErrorKind::FileMissing, path, {}};
    if (errorNumber == EACCES || errorNumber == EPERM)
        return {ErrorKind::NoReadPermission, path, {}};
    // An errno of 0 takes EIO's message, so the detail text never describes success.
    return {ErrorKind::FileUnreadable, path,
            std::generic_category().message(errorNumber != 0 ? errorNumber : EIO)};
}

} // namespace corvanta
