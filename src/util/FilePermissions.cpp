/*
 * Narrows a newly written file's permissions to those it shares with a model file beside it,
 * keeping the owner's read and write bits; a missing model leaves the defaults in place.
 */
#include "util/FilePermissions.h"

#include "util/Platform.h"

#include <filesystem>

namespace corvanta {

bool limitPermissionsTo(const std::string& file, const std::string& model) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status modelStatus = fs::status(platform::pathFromUtf8(model), ec);
    if (ec || !fs::exists(modelStatus))
        return true;
    const fs::path path = platform::pathFromUtf8(file);
    const fs::file_status own = fs::status(path, ec);
    if (ec)
        return false;
    const fs::perms mask = fs::perms::all;
    // The owner keeps reading and writing the file the program is writing.
    const fs::perms ownerUse = fs::perms::owner_read | fs::perms::owner_write;
    // Example: own 0644 and model 0600 give (0644 & 0600) | (0644 & 0600) = 0600, so group and
    // others lose read access.
    const fs::perms narrowed =
        (own.permissions() & modelStatus.permissions() & mask) | (own.permissions() & ownerUse);
    if (narrowed == (own.permissions() & mask))
        return true;
    fs::permissions(path, narrowed, fs::perm_options::replace, ec);
    return !ec;
}

} // namespace corvanta
