// decodeResponseText: whatever the bytes, the text is well-formed UTF-8 without a NUL, and
// valid UTF-8 bytes without a byte-order mark and with no charset declared come back
// unchanged up to their first NUL, whatever charset tags they hold.
#include "FuzzCheck.h"
#include "util/Utf8.h"
#include "web/ResponseDecoding.h"

#include <algorithm>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = bytes.substr(0, bytes.find('\0'));
    const std::string decoded = corvanta::decodeResponseText({}, bytes);
    FUZZ_CHECK(corvanta::utf8::isValid(decoded));
    FUZZ_CHECK(decoded.find('\0') == std::string::npos);
    if (corvanta::utf8::isValid(bytes) && !bytes.starts_with("\xEF\xBB\xBF"))
        FUZZ_CHECK(decoded == text);
    // The header's charset gives well-formed text too, whatever it names.
    const std::string charset = bytes.substr(0, std::min<std::size_t>(bytes.size(), 12));
    FUZZ_CHECK(corvanta::utf8::isValid(corvanta::decodeResponseText(charset, bytes)));
    return 0;
}
