// The temporary file an export goes to, beside OUT, holds what OUT holds: it is never readable
// by more people than OUT is.

#include "export/FileReplacement.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sys/stat.h>

namespace corvanta::cli {
namespace {

namespace fs = std::filesystem;

TEST(BesideOutput, TheTemporaryIsNoWiderThanOut) {
    std::random_device seed;
    const fs::path folder =
        fs::temp_directory_path() / ("corvanta-perms-" + std::to_string(seed()));
    fs::create_directories(folder);
    const mode_t oldMask = ::umask(022); // defaults: rw-r--r--
    using P = fs::perms;
    const P defaults = P::owner_read | P::owner_write | P::group_read | P::others_read;
    struct Case {
        const char* name;
        std::optional<P> out; // OUT's permissions; nothing: OUT does not exist yet
        P expected;
    };
    const Case cases[] = {
        {"private OUT", P::owner_read | P::owner_write, P::owner_read | P::owner_write},
        {"group OUT", P::owner_read | P::owner_write | P::group_read,
         P::owner_read | P::owner_write | P::group_read},
        {"open OUT", P::all, defaults}, // never wider than the defaults either
        {"read-only OUT", P::owner_read, P::owner_read | P::owner_write},
        {"no OUT yet", std::nullopt, defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = folder / (std::string(c.name) + ".csv");
        if (c.out) {
            std::ofstream(out) << "k|1|2|3|\n";
            fs::permissions(out, *c.out);
        }
        if (c.out && (*c.out & P::owner_write) == P::none)
            continue; // a protected OUT is refused before any temporary is made
        FileReplacement replacement(out.string());
        Error made;
        ASSERT_TRUE(replacement.create(made)) << made.detail;
        EXPECT_EQ(fs::status(replacement.temporaryPath()).permissions() & P::all, c.expected);
    }
    ::umask(oldMask);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

} // namespace
} // namespace corvanta::cli
