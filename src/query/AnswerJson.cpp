/*
 * Parses service answers through a SAX builder that puts each reported value into the innermost
 * open container, counting values and open containers so that an oversized or deeply nested answer
 * stops the parse. AnswerReadingTurn makes large answers take turns on one process-wide mutex
 * while they are read. The other helpers only read parsed values, never writing them back as JSON:
 * short message text, whole-number text, and the keyword an entry names.
 */
#include "query/AnswerJson.h"

#include "util/Utf8.h"

#include <vector>

namespace corvanta {

namespace {

using Json = nlohmann::json;

// Builds the answer's values as the parser reports them, refusing (which ends the parse)
// past the depth or the value budget. The parser itself keeps its place without recursion.
class BoundedBuilder : public nlohmann::json_sax<Json> {
public:
    explicit BoundedBuilder(std::size_t maxValues) : maxValues_(maxValues) {}

    bool null() override { return add(Json(nullptr)) != nullptr; }
    bool boolean(bool value) override { return add(Json(value)) != nullptr; }
    bool number_integer(number_integer_t value) override { return add(Json(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t&) override {
        return add(Json(value)) != nullptr;
    }
    bool string(string_t& value) override { return add(Json(std::move(value))) != nullptr; }
    // The JSON input format carries no binary values, so one reported here is refused as
    // AnswerNotJson.
    bool binary(binary_t&) override { return fail(ErrorKind::AnswerNotJson); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& value) override {
        key_ = std::move(value);
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return fail(ErrorKind::AnswerIncomplete);
    }

    Json root;
    ErrorKind problem = ErrorKind::None;

private:
    // Only the first reason is kept, so a later callback cannot overwrite an earlier refusal such
    // as AnswerTooDeep.
    bool fail(ErrorKind why) {
        if (problem == ErrorKind::None)
            problem = why;
        return false;
    }
    bool open(Json container) {
        // open_.size() is the current nesting, so with 32 containers open a 33rd is refused before
        // it is counted or placed.
        if (open_.size() >= static_cast<std::size_t>(kMaxAnswerDepth))
            return fail(ErrorKind::AnswerTooDeep);
        Json* placed = add(std::move(container));
        if (placed == nullptr)
            return false;
        open_.push_back(placed);
        return true;
    }
    // Places a value in the open container (or as the root); null past the budget. A
    // container's earlier children never move while it is open, so the pointers kept in
    // open_ stay valid.
    Json* add(Json value) {
        // Scalars and containers both count, before being placed; for a 3,200-byte answer the
        // budget is 4096 + 100 = 4196, and the 4197th value ends the parse.
        if (++values_ > maxValues_) {
            fail(ErrorKind::AnswerTooManyValues);
            return nullptr;
        }
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.get_ref<Json::array_t&>().push_back(std::move(value));
            return &parent.get_ref<Json::array_t&>().back();
        }
        // A repeated key finds the existing slot and the later value replaces it, yet both values
        // have counted toward the budget.
        Json& slot = parent.get_ref<Json::object_t&>()[key_];
        slot = std::move(value);
        return &slot;
    }

    std::size_t maxValues_;
    std::size_t values_ = 0;
    std::vector<Json*> open_;
    std::string key_;
};

} // namespace

// Answers of at most kLargeAnswerBytes leave lock_ empty and never wait; a larger one holds the
// shared mutex until this turn is destroyed.
AnswerReadingTurn::AnswerReadingTurn(std::size_t answerBytes) {
    static std::mutex largeAnswers;
    if (answerBytes > kLargeAnswerBytes)
        lock_ = std::unique_lock(largeAnswers);
}

std::size_t maxAnswerValues(std::size_t bytes) {
    return 4096 + bytes / 32;
}

std::optional<nlohmann::json> parseServiceAnswer(std::string_view text, ErrorKind& problem) {
    BoundedBuilder builder(maxAnswerValues(text.size()));
    // strict = true makes content after the top-level value an error; false leaves comments
    // disallowed.
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder,
                                        Json::input_format_t::json, true, false);
    if (!parsed) {
        // A failed parse with no recorded reason still reports a problem, never None.
        problem =
            builder.problem == ErrorKind::None ? ErrorKind::AnswerNotIndexJson : builder.problem;
        return std::nullopt;
    }
    problem = ErrorKind::None;
    return std::move(builder.root);
}

std::string serviceText(const nlohmann::json& value, ValueForm& form) {
    // Text is the default, so every path that returns text leaves it; `described` sets another
    // form and returns no text.
    form = ValueForm::Text;
    const auto described = [&](ValueForm what) {
        form = what;
        return std::string();
    };
    if (value.is_number_unsigned())
        return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return std::to_string(value.get<std::int64_t>());
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    if (value.is_null())
        return "null";
    if (value.is_number_float())
        return described(ValueForm::Fraction);
    if (value.is_object())
        return described(ValueForm::Object);
    if (value.is_array())
        return described(ValueForm::List);
    if (!value.is_string())
        return described(ValueForm::Other);
    constexpr std::size_t kMaxCharacters = 200;
    const std::string& text = value.get_ref<const std::string&>();
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, and
        // anything else 4, stray continuation bytes included; the clamp keeps a sequence cut short
        // at the end inside the text.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
        length = std::min(length, text.size() - i);
        // Characters are counted, not bytes: a 250-character string keeps its first 200 and ends
        // in "…".
        if (++characters > kMaxCharacters) {
            out += "…";
            break;
        }
        if (lead < 0x20 || lead == 0x7F || lead == '|')
            out += ' ';
        else
            out.append(text, i, length);
        i += length;
    }
    // A malformed sequence copied through, or one cut at the end, makes the whole value NotText
    // rather than partly shown.
    return utf8::isValid(out) ? out : described(ValueForm::NotText);
}

std::optional<std::string> wholeNumberText(const nlohmann::json& value) {
    if (value.is_number_unsigned())
        return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return std::to_string(value.get<std::int64_t>());
    if (!value.is_string())
        return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // `digits` here is the sign's width, 1 or 0: "-123" checks its three digits, and "+" alone is
    // refused; 18 digits always fit in a long long.
    const std::size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (text.size() == digits || text.size() - digits > 18)
        return std::nullopt;
    for (std::size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    // The text is returned as sent, sign and leading zeros included: "+05" stays "+05".
    return text;
}

std::string entryKeyword(const nlohmann::json& entry) {
    if (!entry.is_object())
        return {};
    const auto word = entry.find("word");
    if (word == entry.end())
        return {};
    if (word->is_string())
        return word->get<std::string>();
    // Only the first element of a "word" list is looked at; an empty list or a first element that
    // is not an object names no keyword.
    if (!word->is_array() || word->empty() || !word->front().is_object())
        return {};
    const auto name = word->front().find("name");
    return name != word->front().end() && name->is_string() ? name->get<std::string>()
                                                            : std::string();
}

} // namespace corvanta
