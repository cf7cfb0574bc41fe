/*
 * Reads an .xlsx workbook held in memory into a list of sheets, each holding its non-empty cell
 * texts with their zero-based row and column. ZipArchive serves zip entries from the caller's
 * bytes through minizip's function table and indexes entry names once, in lower case. parsePart
 * streams each entry's decompressed chunks into an expat parser whose events go to one XmlPart
 * subclass. readXlsx follows the package relationships to the workbook part, then reads its
 * relationships, shared strings and styles before any worksheet, because cells look up shared
 * texts by index and date formats by cell format. A Budget shared by all parts is charged for
 * every string and cell kept, while byte caps bound decompression and single XML items.
 */
#include "export/read/XlsxRead.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <expat.h>
#include <functional>
#include <map>
#include <set>
#include <unzip.h>

namespace corvanta::listread {

namespace {

// The decompressed bytes a workbook may take in all: far above what the largest list
// takes, low enough that a compression bomb ends in seconds.
constexpr std::uint64_t maxUnpackedBytes = std::uint64_t{2} << 30;
// Raw XML text one cell or shared string may hold: a cell holds at most 32,767 characters,
// each at most seven bytes in the format's "_xHHHH_" escape.
constexpr std::size_t maxRawTextBytes = 7 * 32767;
// Bytes the XML parser may hold for one unfinished item (a tag with its attributes); the
// parser scans such an item again with every chunk, so a long one costs quadratic time.
constexpr std::uint64_t maxPendingXmlBytes = 1u << 20;
// The grid an .xlsx sheet can hold: 1,048,576 rows and 16,384 columns (A through XFD); any
// reference or row number past them fails the read.
constexpr std::uint32_t maxRows = 1048576;
constexpr std::uint32_t maxColumns = 16384;

// The reason given when a part is damaged and there is no more specific cause to name.
const char* const damagedXlsx = "the workbook is damaged";

// ---- the zip archive, read from memory ----

struct MemoryFile {
    // The archive bytes and the read cursor that every minizip callback shares; the cursor stays
    // between 0 and bytes.size().
    std::string_view bytes;
    std::uint64_t position = 0;
};

// Refuses write mode; otherwise the opaque pointer (the archive's MemoryFile) becomes the stream
// that every other callback receives, and the file name is ignored.
voidpf openMemory(voidpf opaque, const void*, int mode) {
    return (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0 ? nullptr : opaque;
}

// Copies at most `size` bytes from the cursor and returns 0 at or past the end, which minizip
// takes as end of file; with 10 bytes left and a 64 KiB request it copies 10.
uLong readMemory(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* file = static_cast<MemoryFile*>(stream);
    if (file->position >= file->bytes.size())
        return 0;
    const std::uint64_t left = file->bytes.size() - file->position;
    const uLong count = left < size ? static_cast<uLong>(left) : size;
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    return count;
}

// The archive is opened only for reading, so a write stores nothing.
uLong writeMemory(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T tellMemory(voidpf, voidpf stream) {
    return static_cast<MemoryFile*>(stream)->position;
}

// Picks the base from `origin` and refuses an unknown origin or a target past the end; the test is
// written as base > size - offset so that base + offset cannot overflow. With 100 bytes, SEEK_CUR
// from 90 by 20 fails because 90 > 80.
long seekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* file = static_cast<MemoryFile*>(stream);
    std::uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = file->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = file->bytes.size();
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    if (offset > file->bytes.size() || base > file->bytes.size() - offset)
        return -1;
    file->position = base + offset;
    return 0;
}

// The bytes belong to the caller, so closing has nothing to release.
int closeMemory(voidpf, voidpf) {
    return 0;
}

int errorMemory(voidpf, voidpf) {
    return 0;
}

// Read-only access to a zip held in the caller's bytes, which must outlive the object because
// file_ keeps only a view. Opening also indexes every entry name; if the directory cannot be
// walked the archive is closed and isOpen reports false.
class ZipArchive {
public:
    explicit ZipArchive(std::string_view bytes) {
        file_.bytes = bytes;
        // The table's last member is handed to openMemory and becomes the stream, so file_ must
        // keep its address; that is why copying, and with it moving, is deleted.
        zlib_filefunc64_def functions{openMemory, readMemory,  writeMemory, tellMemory,
                                      seekMemory, closeMemory, errorMemory, &file_};
        // The name only reaches openMemory, which ignores it.
        zip_ = unzOpen2_64("workbook", &functions);
        if (zip_ != nullptr && !indexEntries()) {
            unzClose(zip_);
            zip_ = nullptr;
        }
    }
    ~ZipArchive() {
        if (zip_ != nullptr)
            unzClose(zip_);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool isOpen() const { return zip_ != nullptr; }

    // Moves to entry `name` (in any letter case) through the index made once at opening:
    // looking a name up never walks the archive's directory again.
    bool has(const std::string& name) {
        // Keys were stored in lower case, so "XL/Workbook.xml" finds "xl/workbook.xml".
        const auto found = entries_.find(lowerAscii(name));
        if (found == entries_.end())
            return false;
        unz64_file_pos position = found->second;
        // Making the entry current is what lets read open it next.
        return unzGoToFilePos64(zip_, &position) == UNZ_OK;
    }

    // Hands the decompressed bytes of entry `name` to `consume` a chunk at a time; stops
    // when it returns false. False with a reason when the entry cannot be read.
    bool read(const std::string& name, const std::function<bool(std::string_view)>& consume,
              std::string& reason) {
        // has() also positions the archive on the entry that the calls below act on.
        if (!has(name)) {
            reason = "the workbook lacks its part \"" + name + "\" (it is damaged)";
            return false;
        }
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            reason = damagedXlsx;
            return false;
        }
        // Bit 0 of the zip general-purpose flag marks an encrypted entry.
        if ((info.flag & 1u) != 0) {
            reason = "the workbook is encrypted";
            return false;
        }
        if (unzOpenCurrentFile(zip_) != UNZ_OK) {
            reason = "the workbook's part \"" + name + "\" cannot be unpacked (it is damaged)";
            return false;
        }
        // One 64 KiB buffer is reused for every chunk of the entry.
        std::string buffer(64 * 1024, '\0');
        bool ok = true;
        bool stopped = false;
        for (;;) {
            const int count =
                unzReadCurrentFile(zip_, buffer.data(), static_cast<unsigned>(buffer.size()));
            if (count < 0) {
                reason = "the workbook's part \"" + name + "\" cannot be unpacked (it is damaged)";
                ok = false;
                break;
            }
            if (count == 0)
                break;
            // unpacked_ adds up every entry read through this archive, so the 2 GiB cap covers the
            // whole workbook, not one part.
            unpacked_ += static_cast<std::uint64_t>(count);
            if (unpacked_ > maxUnpackedBytes) {
                reason = "it unpacks to more than 2 GiB, far more than a list takes";
                ok = false;
                break;
            }
            // A consumer that stops the read is not an error here; ok stays true and the consumer
            // keeps its own reason.
            if (!consume(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
                stopped = true;
                break;
            }
        }
        // The entry is always closed; a wrong checksum can only show once the entry has been read
        // to its end, so the result counts only when reading neither failed nor stopped early.
        const int closed = unzCloseCurrentFile(zip_);
        if (ok && !stopped && closed != UNZ_OK) {
            reason = "the workbook's part \"" + name + "\" is damaged (its checksum is wrong)";
            ok = false;
        }
        return ok;
    }

private:
    // Lowers only ASCII A to Z; every other byte, UTF-8 included, is left unchanged.
    static std::string lowerAscii(std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return text;
    }
    // Walks the archive's directory once; the first of two entries of one name counts.
    bool indexEntries() {
        // Fails only when an entry's information or position cannot be read; the walk ends at the
        // first status other than UNZ_OK.
        for (int status = unzGoToFirstFile(zip_); status == UNZ_OK;
             status = unzGoToNextFile(zip_)) {
            char name[1024];
            unz_file_info64 info{};
            if (unzGetCurrentFileInfo64(zip_, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
                UNZ_OK)
                return false;
            unz64_file_pos position{};
            if (unzGetFilePos64(zip_, &position) != UNZ_OK)
                return false;
            // A name of 1024 bytes or more arrives cut short in the buffer, so it is left out of
            // the index rather than stored under a wrong name; emplace keeps the first of two
            // equal names.
            if (info.size_filename < sizeof name)
                entries_.emplace(lowerAscii(name), position);
        }
        return true;
    }

    MemoryFile file_;
    unzFile zip_ = nullptr;
    std::uint64_t unpacked_ = 0;
    // Lower-cased entry names mapped to their directory positions, filled once by indexEntries.
    std::map<std::string, unz64_file_pos> entries_;
};

// ---- XML parts ----

// The local part of an element or attribute name ("main c" -> "c"), whatever the
// namespace or prefix the producer used.
std::string_view localName(const XML_Char* name) {
    // The parser is created with ' ' as the namespace separator, so a namespaced name arrives as
    // "uri local"; ':' covers prefixed names, so "r:id" and "…/relationships id" both give "id".
    std::string_view text(name);
    const std::size_t at = text.find_last_of(" :");
    return at == std::string_view::npos ? text : text.substr(at + 1);
}

// Expat passes attributes as name/value pairs ending in a null name; the first pair whose local
// name matches wins, whatever its namespace.
const XML_Char* attribute(const XML_Char** attributes, std::string_view wanted) {
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        if (localName(attributes[i]) == wanted)
            return attributes[i + 1];
    }
    return nullptr;
}

// Receives the events of one XML part; `failure` set in a handler stops the parse.
class XmlPart {
public:
    virtual ~XmlPart() = default;
    virtual void start(std::string_view name, const XML_Char** attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view) {}
    // Set by a handler to end the parse; the first reason is kept, and parsePart reports it
    // instead of expat's own error.
    std::string failure;
};

// The user data expat passes to every handler; it lives on parsePart's stack for the whole parse.
struct ParseState {
    XML_Parser parser;
    XmlPart* part;
};

// Keeps an earlier reason if there is one, and stops the parser for good rather than suspending
// it.
void stopWith(ParseState& state, std::string reason) {
    if (state.part->failure.empty())
        state.part->failure = std::move(reason);
    XML_StopParser(state.parser, XML_FALSE);
}

// After each event the part's failure is checked, so whichever handler set it ends the parse on
// that event.
void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& state = *static_cast<ParseState*>(data);
    state.part->start(localName(name), attributes);
    if (!state.part->failure.empty())
        XML_StopParser(state.parser, XML_FALSE);
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto& state = *static_cast<ParseState*>(data);
    state.part->end(localName(name));
    if (!state.part->failure.empty())
        XML_StopParser(state.parser, XML_FALSE);
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
    auto& state = *static_cast<ParseState*>(data);
    state.part->text(std::string_view(text, static_cast<std::size_t>(length)));
    if (!state.part->failure.empty())
        XML_StopParser(state.parser, XML_FALSE);
}

// Workbook parts never declare a document type; refusing one keeps entity expansion out.
void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    // Stopping at the start of the declaration means no entity it could define is ever expanded.
    stopWith(*static_cast<ParseState*>(data), "the workbook holds XML it does not need (a "
                                              "document type declaration)");
}

bool parsePart(ZipArchive& zip, const std::string& name, XmlPart& part, std::string& reason) {
    // Namespace processing with ' ' as separator, which localName relies on.
    XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
    if (parser == nullptr) {
        reason = "there is not enough memory to read it";
        return false;
    }
    ParseState state{parser, &part};
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetStartDoctypeDeclHandler(parser, onDoctype);

    // fed counts the bytes handed to expat so far.
    std::uint64_t fed = 0;
    std::string xmlError;
    auto feed = [&](std::string_view chunk, bool last) {
        // Chunks are at most 64 KiB, so the cast to int cannot overflow.
        if (XML_Parse(parser, chunk.data(), static_cast<int>(chunk.size()), last ? 1 : 0) !=
            XML_STATUS_OK) {
            // A parser stopped by a handler also fails here; the handler's reason is then kept
            // instead of expat's message.
            if (part.failure.empty())
                xmlError = XML_ErrorString(XML_GetErrorCode(parser));
            return false;
        }
        fed += chunk.size();
        const XML_Index done = XML_GetCurrentByteIndex(parser);
        // fed minus the parser's current byte index is taken as the bytes still held for an
        // unfinished item; a negative index skips the test.
        if (done >= 0 && fed - static_cast<std::uint64_t>(done) > maxPendingXmlBytes) {
            part.failure = "the workbook's part \"" + name +
                           "\" holds an XML item larger than "
                           "1 MiB (it is damaged)";
            return false;
        }
        return true;
    };
    bool ok = zip.read(
        name, [&](std::string_view chunk) { return feed(chunk, false); }, reason);
    // The final empty chunk with last set tells expat the document has ended, so unclosed elements
    // become an error; it runs only when nothing has failed yet.
    if (ok && part.failure.empty() && xmlError.empty())
        feed({}, true);
    // The parser is freed on every path once created. The reasons rank as follows: unpacking
    // failure, then the part's failure, then expat's error.
    XML_ParserFree(parser);
    if (!ok)
        return false;
    if (!part.failure.empty()) {
        reason = part.failure;
        return false;
    }
    if (!xmlError.empty()) {
        reason = "the workbook's part \"" + name + "\" is not well-formed XML (" + xmlError +
                 "; it is damaged)";
        return false;
    }
    return true;
}

// Text in an element, up to the most a cell can hold.
bool appendLimited(std::string& to, std::string_view text, XmlPart& part) {
    // The test comes before appending, because expat may hand one element's text over in several
    // pieces, so the total, not each piece, is capped.
    if (to.size() + text.size() > maxRawTextBytes) {
        part.failure = "a cell holds more text than a workbook cell can (it is damaged)";
        return false;
    }
    to += text;
    return true;
}

// Returns -1 for a character that is not a hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The text with the format's "_xHHHH_" escapes decoded ("_x005F_" is a literal "_").
std::string unescapeText(const std::string& raw) {
    // The fast path returns text with no "_x" unchanged. Escaped units are collected and converted
    // together at the next literal character or at the end, so "a_x0041_b" gives "aAb". A
    // malformed escape such as "_xZZZZ_" copies its '_' and scanning goes on from the 'x'.
    if (raw.find("_x") == std::string::npos)
        return raw;
    std::string out;
    out.reserve(raw.size());
    std::u16string units; // escaped units waiting for their pair partner
    auto flush = [&] {
        appendUtf8(units, out);
        units.clear();
    };
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] == '_' && i + 6 < raw.size() && raw[i + 1] == 'x' && raw[i + 6] == '_') {
            int value = 0;
            bool hex = true;
            for (std::size_t k = 2; k < 6 && hex; ++k) {
                const int digit = hexValue(raw[i + k]);
                hex = digit >= 0;
                // On a bad digit the value is thrown away, since hex is then false.
                value = value * 16 + digit;
            }
            if (hex) {
                units.push_back(static_cast<char16_t>(value));
                i += 7;
                continue;
            }
        }
        flush();
        out += raw[i++];
    }
    flush();
    return out;
}

struct Relationship {
    std::string target;
    std::string type;
};

// True when `text` ends with `end`; relationship types are matched on their last path piece,
// whatever namespace URI precedes it.
bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Maps each relationship Id to its target and type. External targets and entries lacking Id or
// Target are skipped, a later Id overwrites an earlier one, and more than 100,000 entries fail the
// part. As a std::map, byId iterates in Id order, not document order.
class RelationshipsPart : public XmlPart {
public:
    std::map<std::string, Relationship> byId;

    void start(std::string_view name, const XML_Char** attributes) override {
        if (name != "Relationship")
            return;
        const XML_Char* id = attribute(attributes, "Id");
        const XML_Char* target = attribute(attributes, "Target");
        const XML_Char* type = attribute(attributes, "Type");
        const XML_Char* mode = attribute(attributes, "TargetMode");
        if (id == nullptr || target == nullptr ||
            (mode != nullptr && std::strcmp(mode, "External") == 0))
            return;
        if (byId.size() >= 100000) {
            failure = damagedXlsx;
            return;
        }
        byId[id] = {target, type != nullptr ? type : ""};
    }
    void end(std::string_view) override {}
};

class WorkbookPart : public XmlPart {
public:
    // Both vectors are filled in the same step, so index i in one matches index i in the other, as
    // readXlsx relies on.
    std::vector<std::string> sheetIds;   // relationship ids, in the workbook's order
    std::vector<std::string> sheetNames; // the sheets' names, in the same order
    bool from1904 = false;               // the date system counts from 1904

    void start(std::string_view name, const XML_Char** attributes) override {
        if (name == "workbookPr") {
            // The flag counts only as "1" or "true"; a missing attribute or any other value leaves
            // the 1900 system.
            const XML_Char* system = attribute(attributes, "date1904");
            from1904 = system != nullptr &&
                       (std::strcmp(system, "1") == 0 || std::strcmp(system, "true") == 0);
            return;
        }
        if (name != "sheet")
            return;
        // The local name "id" is what a prefixed "r:id" reduces to.
        const XML_Char* id = attribute(attributes, "id");
        if (sheetIds.size() >= 100000) {
            failure = damagedXlsx;
            return;
        }
        // A missing id is kept as "" so that the names stay aligned with the ids.
        sheetIds.emplace_back(id != nullptr ? id : "");
        const XML_Char* title = attribute(attributes, "name");
        sheetNames.emplace_back(title != nullptr ? title : "");
    }
    void end(std::string_view) override {}
};

// The texts of <t> elements, leaving out the phonetic runs (<rPh>) that some programs add.
class RichText {
public:
    // Counters rather than flags keep the state right when elements of the same name nest.
    void start(std::string_view name) {
        if (name == "rPh")
            ++phonetic_;
        else if (name == "t")
            ++inText_;
    }
    void end(std::string_view name) {
        if (name == "rPh" && phonetic_ > 0)
            --phonetic_;
        else if (name == "t" && inText_ > 0)
            --inText_;
    }
    // Text counts only inside a <t> and outside every <rPh>; false only when the cap in
    // appendLimited is passed.
    bool text(std::string_view text, XmlPart& part) {
        return inText_ == 0 || phonetic_ > 0 || appendLimited(raw_, text, part);
    }
    // Unescapes the text collected so far and empties it for the next item.
    std::string take() {
        std::string text = unescapeText(raw_);
        raw_.clear();
        return text;
    }

private:
    std::string raw_;
    int phonetic_ = 0;
    int inText_ = 0;
};

// Each <si> becomes one entry in document order; that position is the number an "s" cell stores.
// An item with no text still adds "", which keeps later indexes aligned. Every kept string is
// charged to the budget.
class SharedStringsPart : public XmlPart {
public:
    explicit SharedStringsPart(Budget& budget) : budget_(budget) {}
    std::vector<std::string> strings;

    void start(std::string_view name, const XML_Char**) override {
        if (name == "si") {
            inItem_ = true;
            // A fresh RichText for each item, so that nesting counts never carry over from a
            // damaged earlier item.
            text_ = RichText();
        } else if (inItem_) {
            text_.start(name);
        }
    }
    void end(std::string_view name) override {
        if (name == "si" && inItem_) {
            inItem_ = false;
            std::string text = text_.take();
            if (!budget_.take(sizeof(std::string) + text.size())) {
                failure = tooLarge;
                return;
            }
            strings.push_back(std::move(text));
        } else if (inItem_) {
            text_.end(name);
        }
    }
    void text(std::string_view text) override {
        // A false result needs no handling here: failure is already set and onText stops the
        // parser.
        if (inItem_)
            text_.text(text, *this);
    }

private:
    Budget& budget_;
    bool inItem_ = false;
    RichText text_;
};

// Which cell formats show dates: the number formats the workbook defines (<numFmts>) and
// the one each cell format (<cellXfs>, which a cell's "s" counts in) takes.
class StylesPart : public XmlPart {
public:
    explicit StylesPart(Budget& budget) : budget_(budget) {}

    // Only <xf> inside <cellXfs> is counted, since a cell's "s" indexes that list; a missing or
    // unreadable numFmtId there counts as 0, so positions stay aligned. A <numFmt> with a bad id
    // is skipped, and a repeated id keeps the later code.
    void start(std::string_view name, const XML_Char** attributes) override {
        if (name == "numFmt") {
            const XML_Char* id = attribute(attributes, "numFmtId");
            const XML_Char* code = attribute(attributes, "formatCode");
            std::uint32_t number = 0;
            if (id == nullptr || code == nullptr || !whole(id, number))
                return;
            if (!budget_.take(sizeof(std::string) + std::strlen(code))) {
                failure = tooLarge;
                return;
            }
            formats_[number] = code;
        } else if (name == "cellXfs") {
            inCellFormats_ = true;
        } else if (name == "xf" && inCellFormats_) {
            const XML_Char* id = attribute(attributes, "numFmtId");
            std::uint32_t number = 0;
            if (id == nullptr || !whole(id, number))
                number = 0;
            if (!budget_.take(sizeof(std::uint32_t))) {
                failure = tooLarge;
                return;
            }
            xfFormats_.push_back(number);
        }
    }
    void end(std::string_view name) override {
        if (name == "cellXfs")
            inCellFormats_ = false;
    }
    // Whether each cell format shows dates, once the part is read.
    std::vector<bool> xfDates() const {
        // Entry i answers for a cell whose "s" is i; an id the workbook does not define is passed
        // to isDateFormat with no code.
        std::vector<bool> dates;
        for (const std::uint32_t id : xfFormats_) {
            const auto code = formats_.find(id);
            dates.push_back(isDateFormat(id, code == formats_.end() ? nullptr : &code->second));
        }
        return dates;
    }

private:
    // True only when the whole text is decimal digits that fit a uint32_t, so "" and "12a" fail.
    static bool whole(std::string_view text, std::uint32_t& number) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        return error == std::errc() && end == text.data() + text.size();
    }

    Budget& budget_;
    std::map<std::uint32_t, std::string> formats_;
    std::vector<std::uint32_t> xfFormats_;
    bool inCellFormats_ = false;
};

// "B3" -> column 1, row 2; false when the reference is not one a sheet can hold.
bool parseReference(std::string_view reference, std::uint32_t& row, std::uint32_t& column) {
    // Takes upper-case letters, then the row; the column is checked inside the loop, so long runs
    // of letters cannot overflow. "AA10" gives 1 × 26 + 1 = 27, that is column 26 and row 9, while
    // "$A$1" and "a1" fail.
    std::size_t i = 0;
    std::uint32_t columnNumber = 0;
    while (i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z') {
        columnNumber = columnNumber * 26 + static_cast<std::uint32_t>(reference[i] - 'A' + 1);
        if (columnNumber > maxColumns)
            return false;
        ++i;
    }
    std::uint32_t rowNumber = 0;
    const auto [end, error] =
        std::from_chars(reference.data() + i, reference.data() + reference.size(), rowNumber);
    if (i == 0 || error != std::errc() || end != reference.data() + reference.size() ||
        rowNumber < 1 || rowNumber > maxRows)
        return false;
    column = columnNumber - 1;
    row = rowNumber - 1;
    return true;
}

// Turns the cells inside <sheetData> into Sheet cells; everything outside it is ignored. A row or
// cell without "r" follows the previous one, and each cell's text depends on its "t" type, its "s"
// format and the shared strings.
class WorksheetPart : public XmlPart {
public:
    WorksheetPart(const std::vector<std::string>& strings, const std::vector<bool>& xfDates,
                  bool from1904, Budget& budget, Sheet& sheet)
        : strings_(strings), xfDates_(xfDates), from1904_(from1904), budget_(budget),
          sheet_(sheet) {}

    void start(std::string_view name, const XML_Char** attributes) override {
        if (name == "sheetData") {
            inData_ = true;
        } else if (!inData_) {
            return;
        } else if (name == "row") {
            startRow(attribute(attributes, "r"));
        } else if (name == "c") {
            startCell(attribute(attributes, "r"), attribute(attributes, "t"),
                      attribute(attributes, "s"));
        } else if (inCell_ && name == "v") {
            inValue_ = true;
        } else if (inCell_ && name == "is") {
            inInline_ = true;
        } else if (inInline_) {
            inline_.start(name);
        }
    }

    // Once no cell is open, ends such as </row> are ignored.
    void end(std::string_view name) override {
        if (name == "sheetData") {
            inData_ = false;
        } else if (!inCell_) {
            return;
        } else if (name == "c") {
            endCell();
        } else if (name == "v") {
            inValue_ = false;
        } else if (name == "is") {
            inInline_ = false;
        } else if (inInline_) {
            inline_.end(name);
        }
    }

    void text(std::string_view text) override {
        if (inValue_)
            appendLimited(value_, text, *this);
        else if (inInline_)
            inline_.text(text, *this);
    }

private:
    // A row without "r" follows the previous row, and the first such row is row 1. A number that
    // is bad or out of range fails the part and leaves row_ unchanged.
    void startRow(const XML_Char* reference) {
        std::uint32_t number = 0;
        if (reference == nullptr) {
            number = nextRow_ + 1;
        } else {
            const std::string_view text(reference);
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), number);
            if (error != std::errc() || end != text.data() + text.size())
                number = 0;
        }
        if (number < 1 || number > maxRows) {
            failure = "a worksheet has a row outside the rows a sheet can hold (it is damaged)";
            return;
        }
        row_ = number - 1;
        nextRow_ = number;
        nextColumn_ = 0;
    }

    // A bad or out-of-range "s" simply means no date. A cell's own reference also sets row_, so it
    // overrides its <row>. A cell without "r" after C5 lands at D5 (column 3, row 4).
    void startCell(const XML_Char* reference, const XML_Char* type, const XML_Char* style) {
        inCell_ = true;
        type_ = type != nullptr ? type : "n";
        date_ = false;
        if (style != nullptr) {
            const std::string_view text(style);
            std::size_t index = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), index);
            date_ = error == std::errc() && end == text.data() + text.size() &&
                    index < xfDates_.size() && xfDates_[index];
        }
        value_.clear();
        inline_ = RichText();
        if (reference == nullptr) {
            column_ = nextColumn_;
        } else if (!parseReference(reference, row_, column_)) {
            failure = std::string("a worksheet has a cell at \"") + reference +
                      "\", which is not a place a sheet has (it is damaged)";
            return;
        }
        // This test matters for a cell without "r": a reference is already checked, but
        // nextColumn_ can reach 16,384.
        if (column_ >= maxColumns) {
            failure = "a worksheet has a cell beyond the columns a sheet can hold (it is damaged)";
            return;
        }
        nextColumn_ = column_ + 1;
        nextRow_ = row_ + 1;
    }

    // Only "n" cells use the date flag. An "s" cell with an empty <v> adds no cell, and any other
    // type whose text comes out empty adds nothing either.
    void endCell() {
        inCell_ = inValue_ = inInline_ = false;
        std::string text;
        if (type_ == "s") {
            std::size_t index = 0;
            const auto [end, error] =
                std::from_chars(value_.data(), value_.data() + value_.size(), index);
            if (value_.empty())
                return;
            if (error != std::errc() || end != value_.data() + value_.size() ||
                index >= strings_.size()) {
                failure = "a cell refers to a shared text the workbook does not have (it is "
                          "damaged)";
                return;
            }
            // Charged before the copy: every cell may name the same long text.
            if (!budget_.takeCell(strings_[index].size())) {
                failure = tooLarge;
                return;
            }
            if (!strings_[index].empty())
                sheet_.cells.push_back({row_, column_, strings_[index]});
            return;
        } else if (type_ == "inlineStr") {
            text = inline_.take();
        } else if (type_ == "str") {
            text = unescapeText(value_);
        } else if (type_ == "b") {
            // Any value other than "0" reads as TRUE.
            text = value_.empty() ? "" : (value_ == "0" ? "FALSE" : "TRUE");
        } else if (type_ == "n") {
            double number = 0;
            const auto [end, error] =
                std::from_chars(value_.data(), value_.data() + value_.size(), number);
            // A number that does not parse in full is kept as its raw text.
            if (value_.empty() || error != std::errc() || end != value_.data() + value_.size())
                text = value_;
            else
                text = date_ ? dateCellText(number, from1904_) : numberText(number);
        } else if (type_ == "d") {
            text = isoDateText(value_);
        } else {
            text = value_; // errors ("#N/A")
        }
        if (text.empty())
            return;
        if (!budget_.takeCell(text.size())) {
            failure = tooLarge;
            return;
        }
        sheet_.cells.push_back({row_, column_, std::move(text)});
    }

    const std::vector<std::string>& strings_;
    const std::vector<bool>& xfDates_;
    bool from1904_;
    Budget& budget_;
    Sheet& sheet_;
    bool date_ = false; // the cell's format shows a date
    bool inData_ = false;
    bool inCell_ = false;
    bool inValue_ = false;
    bool inInline_ = false;
    // Zero-based position of the cell being read.
    std::uint32_t row_ = 0;
    std::uint32_t column_ = 0;
    // The one-based number of the current row, so a following row without "r" gets nextRow_ + 1.
    std::uint32_t nextRow_ = 0;
    // The zero-based column after the last cell, used for a cell without "r".
    std::uint32_t nextColumn_ = 0;
    // The cell's "t", with "n" when it is absent.
    std::string type_;
    std::string value_;
    RichText inline_;
};

// The folder of a part's name, with its slash ("xl/workbook.xml" -> "xl/").
std::string folderOf(const std::string& part) {
    // A name without a slash has the empty folder.
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship target as a part name: absolute ("/xl/a.xml") or relative to `folder`,
// with "." and ".." resolved.
std::string resolvePart(const std::string& folder, const std::string& target) {
    // Example: folder "xl/" and target "worksheets/../sharedStrings.xml" give
    // "xl/sharedStrings.xml". A ".." above the root is dropped, as are empty pieces from "//". The
    // loop runs through start == size so that the last piece is taken.
    const std::string joined =
        !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t slash = joined.find('/', start);
        if (slash == std::string::npos)
            slash = joined.size();
        const std::string piece = joined.substr(start, slash - start);
        if (piece == "..") {
            if (!pieces.empty())
                pieces.pop_back();
        } else if (!piece.empty() && piece != ".") {
            pieces.push_back(piece);
        }
        start = slash + 1;
    }
    std::string part;
    for (const std::string& piece : pieces)
        part += (part.empty() ? "" : "/") + piece;
    return part;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and "book.xml" gives
// "_rels/book.xml.rels".
std::string relationshipsOf(const std::string& part) {
    const std::string folder = folderOf(part);
    return folder + "_rels/" + part.substr(folder.size()) + ".rels";
}

} // namespace

// Sheets are appended to `sheets` as they are read, so a failure can leave earlier sheets there;
// every failure sets `reason`.
bool readXlsx(std::string_view bytes, Budget& budget, std::vector<Sheet>& sheets,
              std::string& reason) {
    ZipArchive zip(bytes);
    if (!zip.isOpen()) {
        reason = "it is not a complete .xlsx workbook (it is damaged or cut short)";
        return false;
    }

    // The workbook part, as the package's relationships name it.
    std::string workbook = "xl/workbook.xml";
    // Without the package relationships, or with none of type officeDocument, the default path is
    // used.
    if (zip.has("_rels/.rels")) {
        RelationshipsPart package;
        if (!parsePart(zip, "_rels/.rels", package, reason))
            return false;
        // byId iterates in Id order, so the first match is the one with the smallest Id, not the
        // first in the file.
        for (const auto& [id, relationship] : package.byId) {
            if (endsWith(relationship.type, "/officeDocument")) {
                workbook = resolvePart("", relationship.target);
                break;
            }
        }
    }
    if (!zip.has(workbook)) {
        reason = "it is a zip archive but not an .xlsx workbook (it has no workbook part)";
        return false;
    }
    WorkbookPart book;
    if (!parsePart(zip, workbook, book, reason))
        return false;
    RelationshipsPart parts;
    // The workbook's relationships are required: a missing part fails the read with a reason
    // naming it.
    if (!parsePart(zip, relationshipsOf(workbook), parts, reason))
        return false;

    std::vector<std::string> strings;
    // A shared-strings relationship whose part is missing fails the read, whereas having no such
    // relationship leaves every "s" cell without a text to name.
    for (const auto& [id, relationship] : parts.byId) {
        if (endsWith(relationship.type, "/sharedStrings")) {
            SharedStringsPart shared(budget);
            if (!parsePart(zip, resolvePart(folderOf(workbook), relationship.target), shared,
                           reason))
                return false;
            strings = std::move(shared.strings);
            break;
        }
    }
    // The styles tell which numbers are dates; without them (missing, damagedXlsx) every number
    // reads as a number, and the list is still read.
    std::vector<bool> xfDates;
    for (const auto& [id, relationship] : parts.byId) {
        if (endsWith(relationship.type, "/styles")) {
            StylesPart styles(budget);
            std::string ignored;
            const std::string target = resolvePart(folderOf(workbook), relationship.target);
            if (zip.has(target) && parsePart(zip, target, styles, ignored))
                xfDates = styles.xfDates();
            // The styles' own failure is ignored, but a budget that reports itself cancelled
            // afterwards ends the read as too large.
            if (budget.cancelled()) {
                reason = tooLarge;
                return false;
            }
            break;
        }
    }

    // Each worksheet part is read once: a workbook that names one part for several sheets
    // would have it read again and again.
    std::set<std::string> sheetParts;
    // Sheets are read in the workbook's order; chart sheets and other types are skipped.
    for (std::size_t index = 0; index < book.sheetIds.size(); ++index) {
        const std::string& id = book.sheetIds[index];
        const auto found = parts.byId.find(id);
        if (found == parts.byId.end()) {
            reason = "the workbook names a sheet it does not hold (it is damaged)";
            return false;
        }
        // Chart sheets and the like hold no cells of the list.
        if (!endsWith(found->second.type, "/worksheet"))
            continue;
        const std::string target = resolvePart(folderOf(workbook), found->second.target);
        // Lower-cased to match has(), which ignores letter case, so "Sheet1.xml" and "sheet1.xml"
        // count as one part.
        std::string key = target;
        for (char& c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (!sheetParts.insert(key).second) {
            reason = "the workbook names one sheet part for several sheets (it is damaged)";
            return false;
        }
        Sheet sheet;
        sheet.name = book.sheetNames[index];
        // The part holds references to strings, xfDates and sheet, all of which outlive it.
        WorksheetPart part(strings, xfDates, book.from1904, budget, sheet);
        if (!parsePart(zip, target, part, reason))
            return false;
        sheets.push_back(std::move(sheet));
    }
    // For example, a workbook holding only chart sheets ends here.
    if (sheets.empty()) {
        reason = "the workbook has no worksheet";
        return false;
    }
    return true;
}

} // namespace corvanta::listread
