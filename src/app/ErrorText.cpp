#include "app/ErrorText.h"

#include "core/KeywordImport.h"
#include "export/ListReader.h"
#include "util/Platform.h"

namespace corvanta {

namespace {

QString quoted(const std::string& text) {
    return "“" + QString::fromStdString(text) + "”";
}

QString folderOf(const std::string& path) {
    return quoted(platform::utf8FromPath(platform::pathFromUtf8(path).parent_path()));
}

QString mebibytes(std::size_t bytes) {
    return QString::number(static_cast<qulonglong>(bytes >> 20)) + " MiB";
}

bool hasNonAscii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

} // namespace

QString errorText(const Error& error) {
    const QString subject = quoted(error.subject);
    const QString detail = QString::fromStdString(error.detail);
    const QString line = QString::number(error.line);
    // Every kind is named here; the compiler's switch warning keeps the table complete.
    switch (error.kind) {
    case ErrorKind::None:
        return {};
    case ErrorKind::FolderMissing:
        return "文件夹" + folderOf(error.subject) + "不存在。";
    case ErrorKind::FolderRefusesFiles:
        return "文件夹" + folderOf(error.subject) + "中不能新建文件。";
    case ErrorKind::NotAFolder:
        return "路径" + subject + "中有一段不是文件夹。";
    case ErrorKind::NoPermission:
        return "没有写入" + subject + "的权限，原有的文件没有改动。";
    case ErrorKind::ReadOnly:
        return subject + "是只读的（或在只读的驱动器上），没有改动。";
    case ErrorKind::DiskFull:
        return "磁盘已满，" + subject + "没有写成。";
    case ErrorKind::FileTooLarge:
        return subject + "超过了这个驱动器允许的单个文件大小。";
    case ErrorKind::IsFolder:
        return subject + "是文件夹，不是文件。";
    case ErrorKind::NotRegularFile:
        return subject + "是符号链接或特殊文件，不是普通文件，没有被替换。请另选一个文件名。";
    case ErrorKind::NameTooLong:
        return "文件名" + subject + "太长。";
    case ErrorKind::InUse:
        return subject + "正被其他程序使用。";
    case ErrorKind::UnknownFileType:
        return subject + "不是能导出的文件类型，请用.txt、.csv、.xls或.xlsx结尾的文件名。";
    case ErrorKind::NoColumns:
        return "没有可导出的列。";
    case ErrorKind::BadCell:
        return "有单元格的内容无法写入" + subject +
               "（超过 32,767 个字符、含有空字符或不是有效的文字；文本列表的单元格也不能含有换行、"
               "控制字符或分隔符“|”，这样的列表请保存为 .xlsx）。";
    case ErrorKind::NotInLegacyCodePage:
        return (error.line > 0 ? "第" + line + "行" : QString("列表中")) +
               "有不能用GBK编码写入文本文档的文字，请改用.csv或.xlsx。";
    case ErrorKind::XlsUnavailable:
        return "这个版本不能写.xls工作簿，请改用.xlsx。";
    case ErrorKind::WriteFailed:
        return error.subject.empty() ? QString("文件没有写成。") : subject + "没有写成。";
    case ErrorKind::FileMissing:
        return subject + "不存在。";
    case ErrorKind::NoReadPermission:
        return "没有读取" + subject + "的权限。";
    case ErrorKind::FileUnreadable:
        return "读取" + subject + "时出错，没有读完。";
    case ErrorKind::ReadCancelled:
        return "已取消读取" + subject + "。";
    case ErrorKind::KeywordFileTooLarge:
        return "关键词文件" + subject + "超过 " + mebibytes(kMaxKeywordFileBytes) +
               "，远大于任何关键词列表（是否选错了文件？）";
    case ErrorKind::ControlCharacter:
        return "关键词文件" + subject + "第 " + line + " 行含有控制字符 " + detail +
               "，这不是关键词列表的文本（是否选错了文件？）";
    case ErrorKind::KeywordTooLong:
        return "关键词文件" + subject + "第 " + line +
               " 行的关键词超过 32,767 个字符，一个表格单元格放不下。";
    case ErrorKind::NotAListFile:
        return subject + "不是列表文件，只能读取.txt、.csv、.xls和.xlsx文件。";
    case ErrorKind::ListTooLarge:
        return subject + "太大（超过 " + mebibytes(kMaxListFileBytes) +
               "或超出可用内存），不是导出的列表。";
    case ErrorKind::NotAList:
        return subject + "已损坏，或不是导出的列表。";
    case ErrorKind::BadRecord:
        return subject + (error.line > 0 ? "第" + line + "行" : QString("中")) +
               "有读不出来的记录（文件已损坏）。";
    case ErrorKind::NoAccount:
        return "cookie框是空的";
    case ErrorKind::RequestUnreadable:
        return "复制的请求读不出来（引号不成对或少了一部分），请重新复制";
    case ErrorKind::RequestWithoutCookie:
        return "复制的请求里没有cookie（“复制为 fetch”不带cookie，请复制为 cURL）";
    case ErrorKind::RequestBadHeader:
        return "复制的请求里第" + detail + "个请求头不能发送（不是“名称: 值”的形式，或含有换行）";
    case ErrorKind::RequestNamesCookieFile:
        return "复制的 curl 命令用 " + detail + " 指向一个cookie文件，请粘贴cookie本身";
    case ErrorKind::CookieControlCharacter:
        return "cookie里有控制字符 " + detail + "（例如空字符），不能发送，请重新复制cookie";
    case ErrorKind::RequestNotSeparated:
        return "复制的请求读不出来，请只粘贴一个请求";
    case ErrorKind::StoreFailed:
        return "结果库" + subject + "不能使用（" + detail + "），本次查询的结果不会保存";
    case ErrorKind::BadServiceAddress:
        return subject + "不是可用的服务地址，请给出 http 或 https 开头的地址。";
    case ErrorKind::AnswerWithoutStatus:
        return "服务器的回答中没有状态";
    case ErrorKind::RequestFailed:
        // The query's reason is already the window's words (a numbered failure text, or
        // what the service said); anything else is shown after a Chinese lead.
        if (hasNonAscii(error.detail))
            return detail;
        return error.detail.empty() ? QString("请求失败") : "请求失败（" + detail + "）";
    }
    return "文件没有写成。";
}

} // namespace corvanta
