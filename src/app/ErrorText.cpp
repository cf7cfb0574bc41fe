/*
 * Turns the library's Error values into the Chinese sentences and phrases the window shows.
 * errorText switches on the error's kind and builds each text from the error's subject (a path,
 * setting key, series name or similar, quoted in Chinese quotation marks), its detail and its line
 * or sheet. Related kinds are handed to helpers for out-of-range settings, unsendable header
 * lines, transport failures and service statuses. reasonText sends a row's stored reason through
 * the same table when reasonError recognises it as a code, and otherwise shows it as it is.
 */
#include "app/ErrorText.h"

#include "core/KeywordImport.h"
#include "core/RunSettings.h"
#include "export/ListReader.h"
#include "query/FailureReason.h"
#include "util/Platform.h"

namespace corvanta {

namespace {

// Wraps the text in Chinese curly quotation marks, so an empty subject still shows as a pair of
// empty quotes. Callers that must leave out an empty subject test it first, as the BadProxyAddress
// and WriteFailed cases do.
QString quoted(const std::string& text) {
    return "“" + QString::fromStdString(text) + "”";
}

// Quotes the folder that holds the path, not the path itself. The UTF-8 text goes to a filesystem
// path, parent_path takes its folder, and that is turned back into UTF-8: "D:/lists/out.xlsx"
// gives “D:/lists”.
QString folderOf(const std::string& path) {
    return quoted(platform::utf8FromPath(platform::pathFromUtf8(path).parent_path()));
}

// Whole mebibytes, rounded down by the 20-bit shift: 5,242,880 bytes give "5 MiB", and 1,572,864
// bytes give "1 MiB".
QString mebibytes(std::size_t bytes) {
    return QString::number(static_cast<qulonglong>(bytes >> 20)) + " MiB";
}

// True as soon as one byte has its high bit set, which every byte of a multi-byte UTF-8 character
// has. Text that is ASCII only returns false.
bool hasNonAscii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

// At most twelve significant digits in the shorter of fixed or exponent notation, so limits read
// as "0.1" or "100" rather than with trailing zeros.
QString limitText(double value) {
    return QString::number(value, 'g', 12);
}

// A setting's value that is out of its limits, named as the window's controls name it.
QString settingText(const Error& error) {
    const QString value = quoted(error.detail);
    const std::optional<Setting> setting = settingFromKey(error.subject);
    if (!setting)
        return QString("设置%1的值%2不可用").arg(quoted(error.subject), value);
    const SettingLimits limits = settingLimits(*setting);
    const QString range = limitText(limits.low) + "到" + limitText(limits.high);
    // The sentence for settings that take whole numbers: the control's name, the range, an
    // optional note on the unit or meaning, and then the value the user gave, quoted.
    const auto whole = [&](const QString& name, const QString& unit = {}) {
        return QString("%1应是%2之间的整数%3，现在是%4").arg(name, range, unit, value);
    };
    switch (*setting) {
    case Setting::Threads:
        return whole("线程数");
    case Setting::KeywordsPerRequest:
        return whole("每次请求的关键词数");
    case Setting::Retries:
        return whole("失败后重试次数");
    case Setting::RetryWait:
        return whole("首次重试前等待", "（毫秒）");
    case Setting::Deadline:
        return whole("一次请求的总时限", "（秒）");
    case Setting::PhaseTimeout:
        return whole("请求每一步的超时", "（秒）");
    case Setting::Cooldown:
        return whole("账号请求受限后休息", "（秒）");
    case Setting::Area:
        return whole("地区代码", "（0为全国）");
    case Setting::Days:
        return whole("天数", "（2011-01-01以来的天数）");
    // Rate is a decimal, so it gets its own sentence with the note that 0 means no limit instead
    // of the whole-number wording.
    case Setting::Rate:
        return QString("每个账号每秒请求数应在%1之间（0为不限），现在是%2").arg(range, value);
    // The jitter sentence writes its 0-to-1 range into the text instead of taking it from
    // settingLimits.
    case Setting::RateJitter:
        return QString("请求间隔的随机延长应在0到1之间，现在是%1").arg(value);
    }
    // Reached only by a Setting value that no case above returns for.
    return QString("设置%1的值%2不可用").arg(quoted(error.subject), value);
}

// What is wrong with a header line that cannot be sent.
QString headerProblemText(ErrorKind kind) {
    // default covers HeaderSetByProgram and any other kind passed in. All of them get the phrase
    // about headers the program sets itself (content length or connection).
    switch (kind) {
    case ErrorKind::HeaderLineBreak:
        return "含有换行或 NUL 字符";
    case ErrorKind::HeaderNotNameValue:
        return "不是“名称: 值”的形式";
    case ErrorKind::HeaderWithoutName:
        return "冒号前没有名称";
    case ErrorKind::HeaderBadName:
        return "名称不是请求头的名称";
    default:
        return "这个请求头由程序自己设置（报文长度或连接）";
    }
}

// An exchange that ended without an answer, in the numbered words users know.
QString transportText(ErrorKind kind) {
    // Both redirect refusals carry the number 716 and differ only in their reason. A kind not
    // listed here gets a plain "request failed" with no number.
    switch (kind) {
    case ErrorKind::NoNetworkSupport:
        return "700 当前系统不支持网络请求!";
    case ErrorKind::BadRequestAddress:
        return "701 解析URL地址失败!";
    case ErrorKind::SessionFailed:
        return "702 创建网络会话失败!";
    case ErrorKind::RequestSetupFailed:
        return "704 创建网络请求失败!";
    case ErrorKind::TimeoutSetupFailed:
        return "705 设置超时时间失败!";
    case ErrorKind::CredentialsFailed:
        return "707 设置代理凭证失败!";
    case ErrorKind::HeadersFailed:
        return "710 设置协议头失败!";
    case ErrorKind::SendFailed:
        return "711 发送请求失败!";
    case ErrorKind::NoAnswer:
        return "712 服务器未响应!";
    case ErrorKind::AnswerReadFailed:
        return "713 读取数据失败!";
    case ErrorKind::RequestCancelled:
        return "714 请求已取消!";
    case ErrorKind::AnswerTooLarge:
        return "715 响应数据过大!";
    case ErrorKind::RedirectToHttp:
        return "716 重定向被拒绝：不从 https 转到 http!";
    case ErrorKind::RedirectElsewhere:
        return "716 重定向被拒绝：目标不是 http/https 地址!";
    case ErrorKind::CertificateUntrusted:
        return "717 服务器证书不受信任!";
    case ErrorKind::DeadlinePassed:
        return "718 请求超过总时限!";
    default:
        return "请求失败";
    }
}

// A series of the service's answer as the window names it: "pc（PC端）".
QString answerSeriesText(const std::string& series) {
    // Any series other than "all" and "pc" is named as the mobile one, so an unexpected series
    // name is shown as mobile.
    return series == "all" ? "all（整体）" : series == "pc" ? "pc（PC端）" : "wise（移动端）";
}

// A status that is not 0, with the service's message, as the service said it.
QString statusText(const Error& error) {
    // The subject is the status number and the detail the service's message. A message of Text
    // form is shown as given; any other form is replaced by a label that says what kind of value
    // it was. Example: status 10001 with the text "not login" becomes "服务返回 status 10001（not
    // login）", and an empty text message adds no brackets.
    QString text = "服务返回 status " + QString::fromStdString(error.subject);
    QString message = QString::fromStdString(error.detail);
    switch (error.form) {
    case ValueForm::Text:
        break;
    case ValueForm::Fraction:
        message = "（小数）";
        break;
    case ValueForm::Object:
        message = "（对象）";
        break;
    case ValueForm::List:
        message = "（列表）";
        break;
    case ValueForm::Other:
        message = "（其他）";
        break;
    case ValueForm::NotText:
        message = "（非文本）";
        break;
    }
    if (!message.isEmpty())
        text += "（" + message + "）";
    // Only the two special status kinds add an explanation after the status. StatusWantsBrowser
    // also tells the user how to copy the browser's request into the cookie box.
    if (error.kind == ErrorKind::StatusNotIndexed)
        text += "：服务不收录这个关键词";
    if (error.kind == ErrorKind::StatusWantsBrowser)
        text += "：服务要求浏览器发出的那种请求（带 Cipher-Text 等网页算出的请求头）。"
                "请在浏览器开发者工具的网络面板里找到指数接口的请求，复制为 cURL，"
                "粘贴到cookie框（批量模式：放进 --cookie-file 文件）";
    return text;
}

} // namespace

// The quoted subject, the detail and the line number are built once up front; each case takes only
// the ones it needs.
QString errorText(const Error& error) {
    const QString subject = quoted(error.subject);
    const QString detail = QString::fromStdString(error.detail);
    const QString line = QString::number(error.line);
    // A keyword's place: its line, or its row on a workbook's sheet.
    const QString where = error.sheet.empty() ? "第 " + line + " 行"
                                              : "工作表“" + QString::fromStdString(error.sheet) +
                                                    "”第 " + line + " 行";
    // Every kind is named here; the compiler's switch warning keeps the table complete.
    switch (error.kind) {
    // None gives an empty string, so callers can treat an empty text as no error.
    case ErrorKind::None:
        return {};
    // The folder kinds name the folder that holds the subject's path, through folderOf, not the
    // file itself.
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
        // A positive line names the row. A line of 0 or less says "in the list" with no number.
        return (error.line > 0 ? "第" + line + "行" : QString("列表中")) +
               "有不能用GBK编码写入文本文档的文字，请改用.csv或.xlsx。";
    case ErrorKind::XlsUnavailable:
        return "这个版本不能写.xls工作簿，请改用.xlsx。";
    case ErrorKind::WriteFailed:
        // An empty subject gives a sentence with no file name instead of empty quotes.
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
        // The limit is shown through mebibytes, so a limit that is not a whole number of MiB is
        // shown rounded down.
        return "关键词文件" + subject + "超过 " + mebibytes(kMaxKeywordFileBytes) +
               "，远大于任何关键词列表（是否选错了文件？）";
    case ErrorKind::ControlCharacter:
        // where gives the plain line number, or the sheet and row when the keyword came from a
        // workbook.
        return "关键词文件" + subject + where + "含有控制字符 " + detail +
               "，这不是关键词列表的文本（是否选错了文件？）";
    case ErrorKind::LineNotUtf8:
        return "关键词文件" + subject + "第 " + line +
               " 行不是 UTF-8 编码，而文件的其他部分是（是否粘贴了其他编码的文字？）。"
               "请把这一行改存为 UTF-8 后再导入。";
    case ErrorKind::KeywordTooLong:
        return "关键词文件" + subject + where +
               "的关键词超过 32,767 个字符，一个表格单元格放不下。";
    case ErrorKind::NotAListFile:
        return subject + "不是列表文件，只能读取.txt、.csv、.xls和.xlsx文件。";
    case ErrorKind::ListTooLarge:
        return subject + "太大（超过 " + mebibytes(kMaxListFileBytes) +
               "或超出可用内存），不是导出的列表。";
    case ErrorKind::NotAList:
        return subject + "已损坏，或不是能读取的列表或表格。";
    case ErrorKind::BadRecord:
        // As with NotInLegacyCodePage, a line of 0 or less is replaced by a word meaning "in it".
        return subject + (error.line > 0 ? "第" + line + "行" : QString("中")) +
               "有读不出来的记录（文件已损坏）。";
    case ErrorKind::NoAccount:
        return "cookie框是空的";
    case ErrorKind::RequestUnreadable:
        return "复制的请求读不出来（引号不成对或少了一部分），请重新复制";
    case ErrorKind::RequestWithoutCookie:
        return "复制的请求里没有cookie（“复制为 fetch”不带cookie，请复制为 cURL）";
    case ErrorKind::HeaderLineBreak:
    case ErrorKind::HeaderNotNameValue:
    case ErrorKind::HeaderWithoutName:
    case ErrorKind::HeaderBadName:
    case ErrorKind::HeaderSetByProgram:
        // A subject equal to kHeaderOption marks a header from the program's own header option,
        // numbered by detail, with no mention of a copied request. Any other subject is reported
        // as a header inside a pasted request.
        if (error.subject == kHeaderOption)
            return "第" + detail + "个请求头不能发送：" + headerProblemText(error.kind);
        return "复制的请求里第" + detail + "个请求头不能发送（" + headerProblemText(error.kind) +
               "）";
    case ErrorKind::RequestNamesCookieFile:
        return "复制的 curl 命令用 " + detail + " 指向一个cookie文件，请粘贴cookie本身";
    case ErrorKind::CookieControlCharacter:
        return "cookie里有控制字符 " + detail + "（例如空字符），不能发送，请重新复制cookie";
    case ErrorKind::RequestNotSeparated:
        return "复制的请求读不出来，请只粘贴一个请求";
    case ErrorKind::StoreFailed:
        return "结果库" + subject + "不能使用（" + detail + "），本次查询的结果不会保存";
    case ErrorKind::SettingOutOfRange:
        return settingText(error);
    case ErrorKind::RateTooSlow:
        // Quotes the user's value and states the lowest allowed rate, taken from the same
        // settingLimits that settingText uses.
        return QString("每个账号每秒请求数%1太慢，不成其为速度：最慢是每秒%2个请求（0为不限）")
            .arg(quoted(error.detail), limitText(settingLimits(Setting::Rate).low));
    case ErrorKind::ListFormOnly:
        return QString("每次请求%1个关键词只能用列表形式的请求（普通形式每次一个关键词）")
            .arg(detail);
    case ErrorKind::DateRangeHalf:
        return "日期范围需要开始和结束两个日期";
    case ErrorKind::DateNotReal:
        // A subject of "to" marks the end date. Any other subject is reported as the start date.
        return QString("%1%2不是真实的日期，请写成2024-01-31这样的形式")
            .arg(error.subject == "to" ? "结束日期" : "开始日期", quoted(error.detail));
    case ErrorKind::DatesOutOfOrder:
        return QString("开始日期%1晚于结束日期%2").arg(subject, quoted(error.detail));
    case ErrorKind::DateBeforeFirstDay:
        return QString("开始日期%1早于2011-01-01，服务从那天起才有数据").arg(quoted(error.detail));
    case ErrorKind::DateAfterLastDay:
        // The detail is the requested end date, and the subject is the last day that has data.
        return QString("结束日期%1晚于%2（昨天），服务还没有那天的数据")
            .arg(quoted(error.detail), subject);
    case ErrorKind::BadServiceAddress:
        return subject + "不是可用的服务地址，请给出 http 或 https 开头的地址。";
    case ErrorKind::BadProxyAddress:
        // An empty subject is left out instead of showing empty quotes.
        return "代理地址" + (error.subject.empty() ? QString() : subject) +
               "不可用，请给出以 http://、https:// 或 socks5h:// 开头、带主机和端口的地址"
               "（需要用户名和密码时写在主机之前：http://用户名:密码@主机:端口）。";
    case ErrorKind::AnswerWithoutStatus:
        return "服务器的回答中没有状态";
    case ErrorKind::NoNetworkSupport:
    case ErrorKind::BadRequestAddress:
    case ErrorKind::SessionFailed:
    case ErrorKind::RequestSetupFailed:
    case ErrorKind::TimeoutSetupFailed:
    case ErrorKind::CredentialsFailed:
    case ErrorKind::HeadersFailed:
    case ErrorKind::SendFailed:
    case ErrorKind::NoAnswer:
    case ErrorKind::AnswerReadFailed:
    case ErrorKind::RequestCancelled:
    case ErrorKind::AnswerTooLarge:
    case ErrorKind::RedirectToHttp:
    case ErrorKind::RedirectElsewhere:
    case ErrorKind::CertificateUntrusted:
    case ErrorKind::DeadlinePassed:
        return transportText(error.kind);
    case ErrorKind::ServiceStatus:
    case ErrorKind::StatusNotIndexed:
    case ErrorKind::StatusWantsBrowser:
        return statusText(error);
    case ErrorKind::HttpStatus:
        return "服务器回答 HTTP " + detail;
    case ErrorKind::NoResponse:
        return "请求失败";
    case ErrorKind::AnswerNotJson:
        return "服务器的回答不是JSON";
    case ErrorKind::AnswerIncomplete:
        return "服务器的回答不是完整的JSON";
    case ErrorKind::AnswerTooDeep:
        return "服务器的回答嵌套过深，不是指数接口的JSON";
    case ErrorKind::AnswerTooManyValues:
        return "服务器的回答含有过多的值，不是指数接口的JSON";
    case ErrorKind::AnswerNotIndexJson:
        return "服务器的回答不是指数接口的JSON";
    case ErrorKind::AnswerNoStatusField:
        return "服务器的回答没有status";
    case ErrorKind::AnswerNoRatios:
        return "服务的回答里没有 generalRatio 数据";
    case ErrorKind::AnswerKeywordMissing:
        return "服务的回答里没有这个关键词的数据";
    case ErrorKind::AnswerNoResultList:
        return "服务的回答没有 result 列表";
    case ErrorKind::AnswerSeriesMissing:
        return "服务的回答里没有 " + answerSeriesText(error.subject) + " 的数据";
    case ErrorKind::AnswerAverageMissing:
        return "服务的回答里没有 " + answerSeriesText(error.subject) + " 的平均值";
    case ErrorKind::AnswerAverageNotWhole:
        return "服务的回答里 " + answerSeriesText(error.subject) + " 的平均值不是整数";
    case ErrorKind::AnswerFigureNotWhole:
        return "服务的回答里 " + answerSeriesText(error.subject) + " 的 " + detail + " 不是整数";
    case ErrorKind::KeyAnswerNoData:
        return "解码密钥的回答没有 data";
    case ErrorKind::KeyUnavailable:
        // The detail and the subject are reasons in their own right and go back through
        // reasonText. A coded reason is rendered in full and a plain one is shown as it is. The
        // second reason follows a semicolon only when it is present.
        return "取不到解码密钥：" + reasonText(error.detail) +
               (error.subject.empty() ? QString() : "；" + reasonText(error.subject));
    case ErrorKind::KeyEmpty:
        return "解码密钥为空，每日数据无法解码";
    case ErrorKind::SeriesKeywordMissing:
        return "服务的回答里没有这个关键词的每日数据";
    case ErrorKind::SeriesNoUniqid:
        return "服务的回答没有 uniqid，无法解码每日数据";
    case ErrorKind::SeriesMissing:
        return "服务的回答里没有 " + QString::fromStdString(error.subject) + " 的每日数据";
    case ErrorKind::SeriesUndecodable:
        return "解码密钥不能解码 " + QString::fromStdString(error.subject) + " 的每日数据";
    case ErrorKind::SeriesNotNumbers:
        return QString::fromStdString(error.subject) + " 的每日数据解码后不是逗号分隔的数字";
    case ErrorKind::SeriesWrongDays:
        // The detail is the number of days received, and the line field carries the number of days
        // requested.
        return QString::fromStdString(error.subject) + " 的每日数据有 " + detail +
               " 天，请求的是 " + line + " 天";
    case ErrorKind::QueryCancelled:
        return "查询已取消";
    case ErrorKind::QueryStopped:
        return "查询已停止";
    case ErrorKind::NoAccountLeft:
        return "没有再发送：账号都已停用（cookie无效或请求受限）";
    case ErrorKind::QueryInternalError:
        return "查询时出现内部错误，这一行没有查完";
    case ErrorKind::CheckedNotIndexed:
        return "checkWordsExists：服务不收录这个关键词";
    case ErrorKind::NotIndexed:
        return "服务不收录这个关键词";
    case ErrorKind::RequestFailed:
        // What the service said is already in Chinese (and so is a reason an earlier version
        // kept); anything else is shown after a Chinese lead.
        if (hasNonAscii(error.detail))
            return detail;
        // ASCII-only details get the Chinese lead: "timeout" becomes "请求失败（timeout）". An empty
        // detail gives the lead alone.
        return error.detail.empty() ? QString("请求失败") : "请求失败（" + detail + "）";
    }
    // A kind value that no case above names falls out of the switch to this generic sentence.
    return "文件没有写成。";
}

// reasonError yields an Error that tests true only when the text is a reason code, and that Error
// is then rendered in full. Any other text comes back unchanged.
QString reasonText(const std::string& reason) {
    if (const Error error = reasonError(reason))
        return errorText(error);
    return QString::fromStdString(reason);
}

} // namespace corvanta
