#pragma once

#include <string>

namespace corvanta {

// What went wrong, as the library reports it: a kind and the details (the file or the cell
// concerned, the system's own reason). The library builds no sentence for the user from it;
// each front end renders a kind in its own language (the window in Chinese).
enum class ErrorKind {
    None,
    FolderMissing,   // the folder of `subject` does not exist
    NotAFolder,      // the path goes through something that is not a folder
    NoPermission,    // no permission to write `subject`
    ReadOnly,        // `subject` is read-only, or on a read-only drive
    DiskFull,        // the disk is full
    FileTooLarge,    // larger than the drive allows for one file
    IsFolder,        // `subject` is a folder, not a file
    NameTooLong,     // the file name is too long
    InUse,           // `subject` is in use by another program
    UnknownFileType, // `subject` has an extension the list cannot be written as
    NoColumns,       // nothing to write
    BadCell,         // a cell (`subject`) cannot be written: `detail` says why
    WriteFailed,     // any other failure; `detail` holds the system's reason
};

struct Error {
    ErrorKind kind = ErrorKind::None;
    std::string subject; // the file, or the cell's place
    std::string detail;  // more, in the library's words (English), for logs and the batch mode

    explicit operator bool() const { return kind != ErrorKind::None; }
};

// The error of a failed file operation on `path`, from the errno value it failed with.
Error fileError(int errorNumber, const std::string& path);

// A sentence for a failed file operation on `path`, from the errno value it failed with:
// missing folder, no permission, disk full and so on.
std::string describeFileError(int errorNumber, const std::string& path);

} // namespace corvanta
