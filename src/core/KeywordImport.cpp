/*
 * Reads keyword files in whatever encoding they come in and turns them into keywords.
 * keywordEncoding guesses the encoding from a byte-order mark, the placement of NUL bytes or UTF-8
 * validity, and falls back to Legacy. decodeKeywordText converts by that guess into UTF-8 and
 * keeps each NUL, so keywordTextProblem can then report it as a control character.
 * splitKeywordLines and trimmedKeyword cut the text into keywords. importKeywords appends a list
 * to a ResultsTable, and startDetachedImport does that for many files on a detached thread,
 * counting imports under way.
 */
#include "core/KeywordImport.h"

#include "core/ResultsTable.h"
#include "core/RunEvents.h"
#include "util/CodePage.h"
#include "util/FileError.h"
#include "util/Platform.h"
#include "util/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace corvanta {

namespace {

constexpr int kUtf16LeCodePage = 1200;
constexpr int kUtf16BeCodePage = 1201;

// The bytes go through wide text and then out as UTF-8.
std::string fromCodePage(std::string_view bytes, int codePage) {
    return wideToCodePage(codePageToWide(bytes, codePage), kUtf8CodePage);
}

// UTF-16 text as UTF-8, a NUL code unit kept as a NUL (the conversion would end there).
std::string fromUtf16(std::string_view bytes, int codePage) {
    std::string text;
    std::size_t start = 0;
    // Steps in whole code units, so a NUL low byte next to a NUL high byte of a different unit is
    // never taken for a NUL unit. Little-endian "A\0\0\0B\0" becomes "A", a NUL, then "B".
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] == '\0' && bytes[i + 1] == '\0') {
            text += fromCodePage(bytes.substr(start, i - start), codePage);
            text += '\0';
            start = i + 2;
        }
    }
    return text + fromCodePage(bytes.substr(start), codePage);
}

} // namespace

KeywordEncoding keywordEncoding(std::string_view bytes) {
    // A byte-order mark decides before any guessing; the BOM variants tell decodeKeywordText to
    // drop the mark.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return KeywordEncoding::Utf8Bom;
    if (bytes.starts_with("\xFF\xFE"))
        return KeywordEncoding::Utf16LeBom;
    if (bytes.starts_with("\xFE\xFF"))
        return KeywordEncoding::Utf16BeBom;
    // Without a byte-order mark, UTF-16 shows by its NUL bytes: in text, all of them on one
    // side of the code units, and a line end in its two-byte form (or, on one line, more
    // than half the code units ASCII characters with their NUL halves).
    std::size_t even = 0, odd = 0;
    // NUL bytes are counted apart at even and odd offsets.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0')
            ++(i % 2 == 0 ? even : odd);
    // Needs whole code units and NULs on exactly one side. In little-endian ASCII, the zero halves
    // sit at odd offsets, so no NUL at an even offset means little-endian.
    if (bytes.size() % 2 == 0 && (even == 0) != (odd == 0)) {
        const bool little = even == 0;
        bool lineEnd = false;
        // Stops at the first CR or LF code unit whose other half is zero.
        for (std::size_t i = 0; i + 1 < bytes.size() && !lineEnd; i += 2) {
            const char unit = little ? bytes[i] : bytes[i + 1];
            const char zero = little ? bytes[i + 1] : bytes[i];
            lineEnd = zero == '\0' && (unit == '\n' || unit == '\r');
        }
        const std::size_t nuls = even + odd;
        // nuls*2 > size/2 means more NULs than half the code units. For 10 bytes (5 units), 3 NULs
        // give 6 > 5 and UTF-16, while 2 NULs give 4 > 5, so the guess falls through to the UTF-8
        // check.
        if (lineEnd || (nuls >= 2 && nuls * 2 > bytes.size() / 2))
            return little ? KeywordEncoding::Utf16Le : KeywordEncoding::Utf16Be;
    }
    if (utf8::isValid(bytes))
        return KeywordEncoding::Utf8;
    return KeywordEncoding::Legacy;
}

Error keywordEncodingProblem(std::string_view bytes) {
    // Only text that would be read as legacy is examined; any other encoding returns no error.
    if (keywordEncoding(bytes) != KeywordEncoding::Legacy)
        return {};
    // Lines as keywordTextProblem counts them: ended by LF, CR LF or a lone CR.
    int line = 1;
    int utf8Lines = 0, otherLines = 0, firstOther = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = bytes.size();
        const std::string_view text = bytes.substr(start, end - start);
        const bool ascii = std::all_of(text.begin(), text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // Pure ASCII lines count for neither side; only lines with high bytes vote.
        if (!ascii && utf8::isValid(text)) {
            ++utf8Lines;
        } else if (!ascii) {
            ++otherLines;
            if (firstOther == 0)
                firstOther = line;
        }
        // A CR LF is stepped over as one line end, so line numbers match keywordTextProblem.
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() &&
            bytes[end + 1] == '\n')
            ++end;
        start = end + 1;
        ++line;
    }
    // Mostly UTF-8 with a few other lines points at the first of those. For example, 3 UTF-8 lines
    // and 1 other report that line, while 1 and 1 report nothing and the file stays legacy.
    if (utf8Lines > otherLines)
        return {ErrorKind::LineNotUtf8, {}, {}, firstOther};
    return {};
}

const char* keywordEncodingName(KeywordEncoding encoding) {
    switch (encoding) {
    case KeywordEncoding::Utf8Bom:
    case KeywordEncoding::Utf8:
        return "UTF-8";
    case KeywordEncoding::Utf16LeBom:
    case KeywordEncoding::Utf16Le:
        return "UTF-16LE";
    case KeywordEncoding::Utf16BeBom:
    case KeywordEncoding::Utf16Be:
        return "UTF-16BE";
    // Legacy, and any value not listed, falls out of the switch to the GB18030 name.
    case KeywordEncoding::Legacy:
        break;
    }
    return "GB18030";
}

std::string decodeKeywordText(std::string_view bytes) {
    switch (keywordEncoding(bytes)) {
    case KeywordEncoding::Utf8Bom:
        // Text after a UTF-8 mark was never checked as valid, so it goes through the conversion,
        // while plain Utf8 was already found valid and is copied as it is.
        return fromCodePage(bytes.substr(3), kUtf8CodePage);
    case KeywordEncoding::Utf16LeBom:
        return fromUtf16(bytes.substr(2), kUtf16LeCodePage);
    case KeywordEncoding::Utf16BeBom:
        return fromUtf16(bytes.substr(2), kUtf16BeCodePage);
    case KeywordEncoding::Utf16Le:
        return fromUtf16(bytes, kUtf16LeCodePage);
    case KeywordEncoding::Utf16Be:
        return fromUtf16(bytes, kUtf16BeCodePage);
    case KeywordEncoding::Utf8:
        return std::string(bytes);
    case KeywordEncoding::Legacy:
        break;
    }
    // The legacy conversion ends at a NUL: the pieces between NULs are converted apart.
    std::string text;
    for (std::size_t start = 0;;) {
        const std::size_t nul = bytes.find('\0', start);
        // With no NUL left, substr(start, npos) takes the rest. "a\0b" converts "a", keeps the
        // NUL, then converts "b".
        text += ansiToUtf8(bytes.substr(start, nul == std::string_view::npos ? nul : nul - start));
        if (nul == std::string_view::npos)
            break;
        text += '\0';
        start = nul + 1;
    }
    return text;
}

Error keywordTextProblem(std::string_view text) {
    // An end-of-file mark (0x1A) as the very last character is how old editors ended a file.
    if (text.ends_with('\x1A'))
        text.remove_suffix(1);
    int line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A LF, or a CR not followed by LF, ends a line, so CR LF is counted once, at its LF.
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
        } else if (c < 0x20 && c != '\t' && c != '\r') {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", c);
            return {ErrorKind::ControlCharacter, {}, code, line};
        }
    }
    // splitKeywordLines keeps empty lines, so i + 1 is the same line number as the count above.
    const std::vector<std::string> lines = splitKeywordLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::size_t units = 0;
        for (const char c : lines[i]) {
            const auto b = static_cast<unsigned char>(c);
            // Counts UTF-16 code units from UTF-8 bytes: each lead byte counts one, and a
            // four-byte lead (0xF0 to 0xF7) counts one more. "a" plus a three-byte character plus
            // a four-byte character is 1 + 1 + 2 = 4 units.
            units += (b & 0xC0) != 0x80 ? 1 : 0; // one per character
            units += (b & 0xF8) == 0xF0 ? 1 : 0; // and a second for one beyond the BMP
        }
        if (units > kMaxKeywordUnits)
            return {ErrorKind::KeywordTooLong, {}, {}, static_cast<int>(i + 1)};
    }
    return {};
}

Error keywordProblem(std::string_view keyword) {
    for (const char c : keyword) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t') {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", byte);
            return {ErrorKind::ControlCharacter, {}, code, 0};
        }
    }
    // A UTF-8 string never has more UTF-16 units than bytes, so a keyword within the limit in
    // bytes skips the count.
    if (keyword.size() > kMaxKeywordUnits && utf8::utf16Length(keyword) > kMaxKeywordUnits)
        return {ErrorKind::KeywordTooLong, {}, {}, 0};
    return {};
}

std::vector<std::string> splitKeywordLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(pos));
            break;
        }
        lines.emplace_back(text.substr(pos, end - pos));
        // CR LF is skipped as one end; a final line end adds no empty line, while "a\n\nb" gives
        // "a", "" and "b".
        pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

std::string trimmedKeyword(std::string_view line) {
    constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
    constexpr std::string_view kBlanks = " \t\v\f\r\n";
    // Strips one ASCII blank or one ideographic space (U+3000) at a time, front first, until
    // neither end has one. A space, U+3000, "kw" and a tab become "kw".
    for (;;) {
        if (!line.empty() && kBlanks.find(line.front()) != std::string_view::npos)
            line.remove_prefix(1);
        else if (line.starts_with(kIdeographicSpace))
            line.remove_prefix(kIdeographicSpace.size());
        else if (!line.empty() && kBlanks.find(line.back()) != std::string_view::npos)
            line.remove_suffix(1);
        else if (line.ends_with(kIdeographicSpace))
            line.remove_suffix(kIdeographicSpace.size());
        else
            return std::string(line);
    }
}

std::vector<std::string> keywordsOfLines(const std::vector<std::string>& lines) {
    std::vector<std::string> keywords;
    keywords.reserve(lines.size());
    for (const std::string& line : lines)
        if (std::string keyword = trimmedKeyword(line); !keyword.empty())
            keywords.push_back(std::move(keyword));
    return keywords;
}

ImportResult importKeywords(const std::string& path, ResultsTable& table, bool keepFigures) {
    ImportResult result;
    const std::optional<KeywordList> list = readKeywordList(path, result.error);
    // readKeywordList has set result.error, and ok stays false.
    if (!list)
        return result;
    result.ok = true;
    result.encoding = list->encoding;
    if (keepFigures && list->exported) {
        // Every row as the list holds it, its figures and marks with it, filled in apart and
        // then added in one step: a run going on never sees such a row without its outcome,
        // and never asks it again.
        const std::vector<RowRecord>& records = list->exported->records;
        // A separate table with the same trend and user columns, so every record's fields have a
        // column to go into.
        ResultsTable rows(table.hasTrendColumns(), table.userColumnTitles());
        std::vector<std::string> keywords;
        keywords.reserve(records.size());
        for (const RowRecord& record : records)
            keywords.push_back(trimmedKeyword(record.keyword));
        // records[i] goes to row first + i of the new rows.
        const int first = rows.appendKeywords(keywords);
        for (std::size_t i = 0; i < records.size(); ++i)
            applyRecord(rows, first + static_cast<int>(i), records[i]);
        table.appendRowsOf(rows);
        result.rows = static_cast<int>(records.size());
        return result;
    }
    table.appendKeywords(list->keywords);
    result.rows = static_cast<int>(list->keywords.size());
    return result;
}

void startDetachedImport(std::vector<std::string> paths, std::shared_ptr<ResultsTable> table,
                         std::shared_ptr<RunEventListener> listener,
                         std::shared_ptr<std::atomic<int>> underWay) {
    // Counted before the thread starts, so the caller sees the import under way at once; the
    // thread's own shared pointer keeps the counter alive until it is decremented.
    ++*underWay;
    std::thread([paths = std::move(paths), table = std::move(table), listener = std::move(listener),
                 underWay] {
        platform::lowerCurrentThreadPriority(); // a window's thread goes first
        for (const std::string& path : paths) {
            // Figures are kept. A failed file is reported and the next one still goes; a file that
            // succeeds tells nothing here.
            const ImportResult result = importKeywords(path, *table, true);
            if (!result.ok)
                listener->runEvent(ImportFailedEvent{path, result.error});
        }
        --*underWay;
    }).detach();
}

} // namespace corvanta
