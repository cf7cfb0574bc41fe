/*
 * Checks how the export reports failed writes and what it leaves behind. describeFileError and
 * fileError turn an errno and a path into text and an ErrorKind. exportTable must leave the user's
 * file as it was whenever writing fails. FileSizeLimit lowers this process's file size limit for
 * one scope, so that writes fail as they would on a full disk. Each test runs in a fresh folder
 * from ExportFolder, so comparing the folder's entries afterwards shows any temporary file left
 * behind.
 */
#include "export/FileReplacement.h"

#include "export/ExportTestSupport.h"
#include "export/FakeTable.h"
#include "export/TableExport.h"
#include "support/ErrorOutput.h"
#include "util/FileError.h"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace corvanta::test {
namespace {

// Each errno must yield text that holds its phrase. The ENOENT case expects the parent folder
// "/data/reports" to be named rather than the file, and EIO falls back to a general "Could not
// write" text with the path and a colon.
TEST(DescribeFileError, NamesTheCauseTheUserCanAct) {
    const struct {
        int error;
        const char* part;
    } cases[] = {
        {ENOENT, "folder \"/data/reports\" does not exist"},
        {EACCES, "No permission to write \"/data/reports/out.txt\""},
        {EPERM, "No permission"},
        {EROFS, "read-only drive"},
        {ENOSPC, "disk is full"},
        {ENOTDIR, "not a folder"},
        {EISDIR, "is a folder"},
        {EFBIG, "larger than the drive allows"},
        {EIO, "Could not write \"/data/reports/out.txt\": "},
    };
    for (const auto& c : cases) {
        const std::string text = describeFileError(c.error, "/data/reports/out.txt");
        EXPECT_NE(text.find(c.part), std::string::npos) << c.error << ": " << text;
    }
}

// The kind of a failed write tells a folder that is missing from one that takes no new files.
TEST(FileError, TheKindNamesTheCause) {
    // ENOENT appears twice. For a folder that does not exist the kind is FolderMissing. Under
    // /proc, a folder that exists on Linux but takes no new files, it is FolderRefusesFiles. So
    // the kind depends on the path and not on the number alone, and every case must keep the path
    // as its subject.
    const struct {
        int error;
        std::string path;
        ErrorKind kind;
    } cases[] = {
        {ENOENT, "/no-such-folder-here/out.txt", ErrorKind::FolderMissing},
        {ENOENT, "/proc/out.txt", ErrorKind::FolderRefusesFiles},
        {EACCES, "/data/out.txt", ErrorKind::NoPermission},
        {EROFS, "/data/out.txt", ErrorKind::ReadOnly},
        {ENOSPC, "/data/out.txt", ErrorKind::DiskFull},
        {EBUSY, "/data/out.txt", ErrorKind::InUse},
        {EIO, "/data/out.txt", ErrorKind::WriteFailed},
    };
    for (const auto& c : cases) {
        const Error error = fileError(c.error, c.path);
        EXPECT_EQ(error.kind, c.kind) << c.error << " " << c.path;
        EXPECT_EQ(error.subject, c.path);
    }
}

// Makes every write past `bytes` fail in this process, as a full disk would.
class FileSizeLimit {
public:
    // With RLIMIT_FSIZE lowered, a write past `bytes` fails with EFBIG. The kernel also sends
    // SIGXFSZ, whose default action ends the process, so the signal is ignored first. Only the
    // soft limit changes; the hard limit copied from old_ still lets the destructor raise it back.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor's steps in reverse order. Copying is deleted so that the restore runs
    // only once.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    // Set in the constructor from what std::signal returns, so the destructor can put back
    // whatever handler was there before.
    void (*oldHandler_)(int);
};

class FileReplacementTest : public ExportFolder {};

TEST_F(FileReplacementTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    FakeTable list;
    // 20000 rows make the output larger than the 64 KiB limit, so each of the three exports fails
    // partway through writing.
    for (int i = 0; i < 20000; ++i)
        list.addResult("关键词" + std::to_string(i), std::to_string(i), std::to_string(i * 3), "7");
    for (const std::string name : {"old.txt", "old.xlsx", "old.xls"}) {
        writeBytes(path(name), "the old " + name);
        ExportResult result;
        {
            // The limit lives only inside this block, so the checks below, which read files, run
            // without it.
            FileSizeLimit limit(64 * 1024);
            result = exportTable(list, path(name), "关键词|PC指数|移动指数|总指数");
        }
        EXPECT_FALSE(result.ok) << name;
        // Only the .txt writer must report FileTooLarge as its kind. For .xlsx the cause must
        // appear in the detail text, and for .xls only the subject and the absence of the
        // temporary's name are checked.
        if (name == "old.txt") {
            EXPECT_EQ(result.error.kind, ErrorKind::FileTooLarge) << result.error;
        } else if (name == "old.xlsx") { // that writer's cause reaches the details only
            EXPECT_NE(result.error.detail.find("larger than the drive allows"), std::string::npos)
                << result.error;
        }
        // The user knows the file by the name they chose, not by the temporary one.
        EXPECT_EQ(result.error.subject, path(name)) << result.error;
        EXPECT_EQ(result.error.detail.find(".tmp"), std::string::npos) << result.error;
        // The bytes written before the export must survive the failed export unchanged.
        EXPECT_TRUE(readBytes(path(name)) == "the old " + name) << name << " was replaced";
    }
    // Exactly the three files written by the test remain, which shows that no temporary file was
    // left behind.
    EXPECT_EQ(entries(), (std::set<std::string>{"old.txt", "old.xlsx", "old.xls"}));
}

// Only a plain file is replaced: a link under OUT's name (to a file, or dangling) and a pipe
// are refused and left as they are, and nothing is written where a link leads.
TEST_F(FileReplacementTest, ALinkOrASpecialFileIsNeverReplaced) {
    // link.txt leads to an existing file, dangling.txt to a name that is never created, and
    // pipe.txt is a FIFO. All three must be refused.
    writeBytes(path("real.txt"), "old");
    fs::create_symlink(path("real.txt"), path("link.txt"));
    fs::create_symlink(path("nowhere.txt"), path("dangling.txt"));
    ASSERT_EQ(mkfifo(path("pipe.txt").c_str(), 0600), 0);
    FakeTable list;
    list.addResult("new");
    for (const char* name : {"link.txt", "dangling.txt", "pipe.txt"}) {
        const ExportResult result = exportTable(list, path(name), "关键词");
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(result.error.kind, ErrorKind::NotRegularFile) << result.error;
        EXPECT_EQ(result.error.subject, path(name));
    }
    // Afterwards the link is still a link, its target still holds "old", and nothing has appeared
    // where the dangling link points.
    EXPECT_TRUE(fs::is_symlink(path("link.txt")));
    EXPECT_EQ(readBytes(path("real.txt")), "old");
    EXPECT_FALSE(fs::exists(path("nowhere.txt")));
    EXPECT_EQ(entries(),
              (std::set<std::string>{"dangling.txt", "link.txt", "pipe.txt", "real.txt"}));
}

TEST_F(FileReplacementTest, KeepsPermissions) {
    // The old file's owner-only mode must carry over to the new file. A one-title table with the
    // row "new" is written as "new|" followed by CR LF.
    writeBytes(path("real.txt"), "old");
    fs::permissions(path("real.txt"), fs::perms::owner_read | fs::perms::owner_write);
    FakeTable list;
    list.addResult("new");
    ASSERT_TRUE(exportTable(list, path("real.txt"), "关键词").ok);
    EXPECT_EQ(readBytes(path("real.txt")), "new|\r\n");
    EXPECT_EQ(fs::status(path("real.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entries(), (std::set<std::string>{"real.txt"}));
}

TEST_F(FileReplacementTest, DiscardedUnlessCommitted) {
    Error error;
    {
        // While the replacement lives, its temporary sits in the target's own folder and is that
        // folder's only entry. Without a commit, leaving the scope must remove it.
        FileReplacement replacement(path("out.txt"));
        ASSERT_TRUE(replacement.create(error)) << error;
        EXPECT_EQ(fs::path(replacement.temporaryPath()).parent_path(), folder_);
        EXPECT_EQ(entries().size(), 1u);
    }
    EXPECT_TRUE(entries().empty());
}

} // namespace
} // namespace corvanta::test
