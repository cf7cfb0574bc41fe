/*
 * Byte-level UTF-8 checks built on sequenceLength, which decides whether a well-formed character
 * starts at a position; utf16Length, nextCharacter, isValid, isBoundary and withReplacements all
 * walk a text with it, stepping one byte over anything it rejects. appendCodePoint and trimSpaces
 * work without it.
 */
#include "util/Utf8.h"

namespace corvanta::utf8 {

std::size_t sequenceLength(std::string_view text, std::size_t pos) {
    if (pos >= text.size())
        return 0;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // Lead bytes E0, ED, F0 and F4 narrow the second byte's range: E0 needs A0 to BF, so E0 80 80
    // is rejected, ED needs 80 to 9F, F0 needs 90 to BF and F4 needs 80 to 8F.
    unsigned char low = 0x80;  // allowed range of the second byte (rejects overlongs,
    unsigned char high = 0xBF; // surrogates and values beyond U+10FFFF)
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF start no character.
        return 0;
    }
    // A sequence cut off by the end of the text is rejected before any byte past the end is read.
    if (text.size() - pos < length)
        return 0;
    if (at(1) < low || at(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuationByte(text[pos + i]))
            return 0;
    }
    return length;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = sequenceLength(text, pos);
        // Example: "a" followed by a four-byte character gives 1 + 2 = 3 units.
        units += length == 4 ? 2 : 1;
        pos += length == 0 ? 1 : length;
    }
    return units;
}

std::size_t nextCharacter(std::string_view text, std::size_t pos) {
    const std::size_t length = sequenceLength(text, pos);
    return pos + (length == 0 ? 1 : length);
}

bool isValid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = sequenceLength(text, pos);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

bool isBoundary(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || !isContinuationByte(text[pos]))
        return true;
    // A lead byte is always a boundary, so only a well-formed character starting at one of
    // the three bytes before can cover this one.
    for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
        // Example: in E2 82 AC, offset 2 is not a boundary, since the lead E2 two bytes back
        // starts a character of length 3, more than 2; had that sequence been malformed, its
        // length 0 would let the byte stand as its own character.
        if (!isContinuationByte(text[pos - back]))
            return sequenceLength(text, pos - back) <= back;
    }
    // Three continuation bytes in a row before pos, or only continuation bytes back to the start,
    // mean a stray byte, which starts a character of its own.
    return true;
}

std::string withReplacements(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = sequenceLength(text, pos);
        if (length == 0) {
            result.append("\xEF\xBF\xBD");
            ++pos;
        } else {
            result.append(text.substr(pos, length));
            pos += length;
        }
    }
    return result;
}

void appendCodePoint(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string_view trimSpaces(std::string_view text) {
    constexpr std::string_view ideographicSpace = "\xE3\x80\x80";
    // Repeats until neither end changes, so mixed runs such as a space, an ideographic space and a
    // space are all removed.
    for (bool changed = true; changed;) {
        changed = false;
        if (text.starts_with(' ') || text.starts_with(ideographicSpace)) {
            text.remove_prefix(text.starts_with(' ') ? 1 : ideographicSpace.size());
            changed = true;
        }
        if (text.ends_with(' ') || text.ends_with(ideographicSpace)) {
            text.remove_suffix(text.ends_with(' ') ? 1 : ideographicSpace.size());
            changed = true;
        }
    }
    return text;
}

} // namespace corvanta::utf8
