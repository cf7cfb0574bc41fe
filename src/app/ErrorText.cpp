#include "app/ErrorText.h"

#include "util/Platform.h"

namespace corvanta {

namespace {

QString quoted(const std::string& text) {
    return "“" + QString::fromStdString(text) + "”";
}

QString folderOf(const std::string& path) {
    return quoted(platform::utf8FromPath(platform::pathFromUtf8(path).parent_path()));
}

} // namespace

QString errorText(const Error& error) {
    const QString subject = quoted(error.subject);
    // Every kind is named here; the compiler's switch warning keeps the table complete.
    switch (error.kind) {
    case ErrorKind::None:
        return {};
    case ErrorKind::FolderMissing:
        return "文件夹" + folderOf(error.subject) + "不存在。";
    case ErrorKind::NotAFolder:
        return "路径" + subject + "中有一部分不是文件夹。";
    case ErrorKind::NoPermission:
        return "没有写入" + subject + "的权限，原文件未改动。";
    case ErrorKind::ReadOnly:
        return subject + "是只读的（或在只读的磁盘上），原文件未改动。";
    case ErrorKind::DiskFull:
        return "磁盘已满，" + subject + "没有写成。";
    case ErrorKind::FileTooLarge:
        return subject + "超过了磁盘允许的单个文件大小。";
    case ErrorKind::IsFolder:
        return subject + "是一个文件夹，不是文件。";
    case ErrorKind::NameTooLong:
        return "文件名" + subject + "太长。";
    case ErrorKind::InUse:
        return subject + "正被其他程序使用。";
    case ErrorKind::UnknownFileType:
        return subject + "不是可以导出的文件类型，请使用 .txt、.csv、.xls 或 .xlsx 结尾的文件名。";
    case ErrorKind::NoColumns:
        return "没有可以导出的列。";
    case ErrorKind::BadCell:
        return "有单元格的内容无法写入" + subject +
               "（超过 32,767 个字符、含有空字符或不是有效的文字）。";
    case ErrorKind::WriteFailed:
        return subject.size() > 2 ? subject + "没有写成。" : QString("文件没有写成。");
    }
    return "文件没有写成。";
}

} // namespace corvanta
