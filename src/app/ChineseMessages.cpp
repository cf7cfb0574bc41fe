/*
 * Turns the English failure texts of the export writers into Chinese. It tries a table of
 * whole-text regular expressions in order and uses the first that matches. That entry's Chinese
 * wording gets each \N marker replaced by the text of capture N. A text that no pattern matches is
 * returned unchanged.
 */
#include "app/ChineseMessages.h"

#include <QRegularExpression>

namespace corvanta {

QString chineseExportError(const std::string& error) {
    struct Wording {
        const char* english; // a whole-text pattern
        const char* chinese; // \1, \2: its captures
    };
    // The first match wins, so a text that several patterns could match takes the earlier wording.
    static const Wording wordings[] = {
        {R"x(The folder "(.*)" does not exist\.)x", "文件夹“\\1”不存在。"},
        {R"x(The folder "(.*)" does not accept new files\.)x", "文件夹“\\1”中不能新建文件。"},
        {R"x(The path "(.*)" goes through something that is not a folder\.)x",
         "路径“\\1”中有一段不是文件夹。"},
        {R"x(No permission to write "(.*)"; it was left as it is\.)x",
         "没有写入“\\1”的权限，原文件没有改动。"},
        {R"x(No permission to write "(.*)"\.)x", "没有写入“\\1”的权限。"},
        {R"x("(.*)" is read-only; it was left as it is\.)x", "“\\1”是只读文件，没有改动。"},
        {R"x(The folder of "(.*)" is on a read-only drive\.)x", "“\\1”所在的驱动器是只读的。"},
        {R"x(The disk is full: "(.*)" could not be written\.)x", "磁盘已满，“\\1”没有写成。"},
        {R"x("(.*)" would be larger than the drive allows for one file\.)x",
         "“\\1”超过了这个驱动器允许的单个文件大小。"},
        {R"x("(.*)" is a folder, not a file\.)x", "“\\1”是文件夹，不是文件。"},
        {R"x(The file name "(.*)" is too long\.)x", "文件名“\\1”太长。"},
        {R"x("(.*)" is in use by another program\.)x", "“\\1”正被其他程序使用。"},
        {R"x(Could not write "(.*)": (.*)\.)x", "无法写入“\\1”：\\2。"},
        {R"x(This build cannot write \.xls workbooks; choose \.xlsx instead\.)x",
         "这个版本不能写.xls工作簿，请改用.xlsx。"},
        {R"x(The disk is full: the workbook could not be written\.)x",
         "磁盘已满，工作簿没有写成。"},
        {R"x(The workbook could not be written.*)x", "工作簿没有写成。"},
        {R"x(There are no columns to export\.)x", "没有可导出的列。"},
        {R"x("(.*)" is not a file type the list can be exported to; .*)x",
         "“\\1”不是能导出的文件类型，请用.txt、.csv、.xls或.xlsx结尾的文件名。"},
        {R"x(The list holds text that cannot be written in the legacy code page\.)x",
         "列表中有不能用GBK编码写入文本文档的文字，请改用.csv或.xlsx。"},
    };
    const QString text = QString::fromStdString(error);
    for (const Wording& wording : wordings) {
        // anchoredPattern makes the pattern match the whole text only, so a message with extra
        // words falls through to the next entry. The expression is compiled again on every call.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(wording.english));
        const QRegularExpressionMatch match = pattern.match(text);
        if (!match.hasMatch())
            continue;
        QString chinese = QString::fromUtf8(wording.chinese);
        // Captures are substituted from the highest down, so \1 is never replaced inside a longer
        // marker such as \10. For example, `Could not write "a.txt": busy.` becomes
        // 无法写入“a.txt”：busy。
        for (int i = match.lastCapturedIndex(); i >= 1; --i)
            chinese.replace(QString("\\%1").arg(i), match.captured(i));
        return chinese;
    }
    return text;
}

} // namespace corvanta
