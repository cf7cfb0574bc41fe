// The window's words for every kind of error: Chinese sentences that name the file and the
// line concerned.
#include "app/ErrorText.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <set>

namespace corvanta {
namespace {

bool namesALine(ErrorKind kind) {
    return kind == ErrorKind::ControlCharacter || kind == ErrorKind::KeywordTooLong ||
           kind == ErrorKind::LineNotUtf8 || kind == ErrorKind::NotInLegacyCodePage ||
           kind == ErrorKind::BadRecord;
}

// The kinds that concern a file or an address given as the subject.
bool namesTheSubject(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::FolderMissing:
    case ErrorKind::FolderRefusesFiles: // these name its folder
    case ErrorKind::NoColumns:
    case ErrorKind::NotInLegacyCodePage:
    case ErrorKind::XlsUnavailable:
    case ErrorKind::NoAccount:
    case ErrorKind::RequestUnreadable:
    case ErrorKind::RequestWithoutCookie:
    case ErrorKind::RequestBadHeader:
    case ErrorKind::RequestNamesCookieFile:
    case ErrorKind::RequestNotSeparated:
    case ErrorKind::CookieControlCharacter:
    case ErrorKind::AnswerWithoutStatus:
    case ErrorKind::RequestFailed:
    // A run's settings are named as the window's controls name them, not by their key.
    case ErrorKind::SettingOutOfRange:
    case ErrorKind::RateTooSlow:
    case ErrorKind::ListFormOnly:
    case ErrorKind::DateRangeHalf:
    case ErrorKind::DateNotReal:
    case ErrorKind::DateBeforeFirstDay:
        return false;
    default:
        return true;
    }
}

// Every kind reads in Chinese: never empty, and no English sentence. The Latin words the
// window's texts use are the names users see elsewhere (file types, cookie, cURL...).
TEST(ErrorText, EveryKindIsAChineseSentenceNamingWhatItConcerns) {
    const std::set<QString> latinWords = {"cookie", "curl", "cURL", "fetch", "http", "https", "GBK",
                                          "MiB", "txt", "csv", "xls", "xlsx", "UTF",
                                          // a proxy's scheme, socks5h
                                          "socks", "h"};
    const QRegularExpression latinWord("[A-Za-z]+");
    const QRegularExpression han("[\\x{4E00}-\\x{9FFF}]");
    for (const ErrorKind kind : kAllErrorKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        const Error error{kind, "/data/reports/out.txt", "X-Head", 37};
        const QString text = errorText(error);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_TRUE(han.match(text).hasMatch()) << text.toStdString();
        // Without what came from the error itself, only the known Latin words are left.
        QString own = text;
        own.remove("/data/reports/out.txt").remove("/data/reports").remove("X-Head");
        for (auto words = latinWord.globalMatch(own); words.hasNext();) {
            const QString word = words.next().captured();
            EXPECT_TRUE(latinWords.count(word))
                << word.toStdString() << " in " << text.toStdString();
        }
        if (namesALine(kind)) {
            EXPECT_TRUE(text.contains("37")) << text.toStdString();
        }
        if (namesTheSubject(kind)) {
            EXPECT_TRUE(text.contains("“/data/reports/out.txt”")) << text.toStdString();
        }
    }
    EXPECT_TRUE(errorText({}).isEmpty());
}

// The causes users act on differently read differently: a missing folder is not one that
// takes no files, and a failed request keeps the query's own (Chinese) reason.
TEST(ErrorText, TheRealCauseIsSaid) {
    const struct {
        Error error;
        QString text;
    } cases[] = {
        {{ErrorKind::FolderMissing, "/a/b/out.xlsx", {}}, "文件夹“/a/b”不存在。"},
        {{ErrorKind::FolderRefusesFiles, "/proc/out.txt", {}}, "文件夹“/proc”中不能新建文件。"},
        {{ErrorKind::ControlCharacter, "/k.txt", "0x1B", 4},
         "关键词文件“/k.txt”第 4 行含有控制字符 0x1B，这不是关键词列表的文本（是否选错了文件？）"},
        {{ErrorKind::RequestFailed, {}, "711 连接服务器失败!"}, "711 连接服务器失败!"},
        {{ErrorKind::RequestFailed, {}, "HTTP 500"}, "请求失败（HTTP 500）"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorText(c.error), c.text);
}

} // namespace
} // namespace corvanta
