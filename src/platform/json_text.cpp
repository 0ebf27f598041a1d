/*
 * Turns Boost.JSON values into indented text with sorted keys, and reads text back either with the
 * library's parser or with a basic_parser driven by ExactHandler. ExactHandler rebuilds the value
 * on a value_stack and rereads each number with a fraction or exponent from its own text. Printing
 * recurses through writePretty, which sends doubles to writeDouble and every other scalar to the
 * library's serializer. The member accessors give nothing or a null pointer, never an exception,
 * when a key is missing or holds another kind.
 */
#include "platform/json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>

namespace oriel::platform {
namespace {

namespace json = boost::json;

void indent(std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// The shortest text that reads back as the same double, as people write numbers ("0.7", not the
// library's "7E-1"), with ".0" after an integral value so that it still reads as a fraction. The
// library would write Infinity or NaN, which no JSON reader takes: those become null.
void writeDouble(std::string& out, double number) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    std::array<char, 32> buffer{}; // the longest shortest form, "-2.2250738585072014e-308", is 24
    // With no format argument, to_chars gives the shortest form that round-trips, plain or
    // scientific, whichever is shorter; the 32-byte buffer always holds it.
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number).ptr;
    const std::string_view text{buffer.data(), static_cast<std::size_t>(end - buffer.data())};
    out += text;
    // 30.0 comes out as "30" and gets ".0", and "-0" becomes "-0.0"; "0.7" and "1e+300" already
    // read as fractions and stay as they are.
    if (text.find_first_of(".e") == std::string_view::npos) {
        out += ".0";
    }
}

void writePretty(std::string& out, const json::value& value, int depth) {
    switch (value.kind()) {
    case json::kind::object: {
        const json::object& object = value.get_object();
        if (object.empty()) {
            out += "{}";
            return;
        }
        // Sorting pointers orders the keys without copying any value; the object itself keeps its
        // insertion order.
        std::vector<const json::key_value_pair*> members;
        members.reserve(object.size());
        for (const auto& member : object) {
            members.push_back(&member);
        }
        std::sort(members.begin(), members.end(),
                  [](const auto* a, const auto* b) { return a->key() < b->key(); });
        out += "{\n";
        for (std::size_t i = 0; i < members.size(); ++i) {
            indent(out, depth + 1);
            // The key goes through the library's serializer so that it is quoted and escaped as a
            // JSON string.
            out += json::serialize(json::string_view{members[i]->key()});
            out += ": ";
            writePretty(out, members[i]->value(), depth + 1);
            // For {"b":1,"a":[]} at depth 0 this writes "{", then "  "a": [],", then "  "b": 1",
            // then "}", each on its own line.
            out += i + 1 < members.size() ? ",\n" : "\n";
        }
        indent(out, depth);
        out += '}';
        return;
    }
    case json::kind::array: {
        const json::array& array = value.get_array();
        if (array.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < array.size(); ++i) {
            indent(out, depth + 1);
            writePretty(out, array[i], depth + 1);
            out += i + 1 < array.size() ? ",\n" : "\n";
        }
        indent(out, depth);
        out += ']';
        return;
    }
    case json::kind::double_:
        writeDouble(out, value.get_double());
        return;
    // Strings, integers, booleans and null have no special form here and are written as the
    // library writes them.
    default:
        out += json::serialize(value);
        return;
    }
}

// Builds the value like the library's own parser, but converts each number with a fraction or an
// exponent from its full text, correctly rounded.
class ExactHandler {
public:
    // basic_parser takes its size limits from these members of its handler; they are set to what
    // the library's containers can hold.
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    json::value release() { return stack_.release(); }

    bool on_document_begin(json::error_code&) {
        stack_.reset();
        return true;
    }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) { return true; }
    // The value_stack gathers scalars and keys as they arrive; at each end it folds the last n
    // members or elements into one object or array.
    bool on_object_end(std::size_t n, json::error_code&) {
        stack_.push_object(n);
        return true;
    }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t n, json::error_code&) {
        stack_.push_array(n);
        return true;
    }
    // A key or string that arrives in several parts is gathered with push_chars, and the final
    // part given to push_key or push_string completes it.
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        stack_.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        stack_.push_key(s);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        stack_.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        stack_.push_string(s);
        return true;
    }
    // The whole text comes in one write, so a number always arrives whole; a part would mean a
    // truncated text here, which is refused rather than converted.
    bool on_number_part(json::string_view, json::error_code& error) {
        error = json::error::incomplete;
        return false;
    }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        stack_.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        stack_.push_uint64(u);
        return true;
    }
    bool on_double(double approximate, json::string_view text, json::error_code& error) {
        double exact = 0;
        // The parser passes the number's full text; from_chars reads it as the nearest double, and
        // any text it leaves unread is a syntax error.
        const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), exact);
        if (end != text.data() + text.size()) {
            error = json::error::syntax;
            return false;
        }
        if (status == std::errc::result_out_of_range) {
            // The library's own reading tells an underflow, which rounds to zero, from an overflow.
            if (std::fabs(approximate) >= 1) {
                // A magnitude of at least 1 means the text was too large, as with 1e400, which the
                // library reads as infinity.
                error = json::error::exponent_overflow;
                return false;
            }
            // For "-1e-400" the library's reading is near zero, so the result is -0.0, which keeps
            // the sign of the text.
            exact = text.starts_with('-') ? -0.0 : 0.0;
        } else if (status != std::errc{}) {
            error = json::error::syntax;
            return false;
        }
        stack_.push_double(exact);
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        stack_.push_bool(b);
        return true;
    }
    bool on_null(json::error_code&) {
        stack_.push_null();
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    json::value_stack stack_;
};

} // namespace

std::string prettyJson(const json::value& value) {
    std::string out;
    writePretty(out, value, 0);
    return out;
}

// The library's three number kinds are tried in turn; anything else, such as a string or a bool,
// gives nothing.
std::optional<std::int64_t> numberAsInt64(const json::value& value) {
    if (const auto* i = value.if_int64()) {
        return *i;
    }
    if (const auto* u = value.if_uint64()) {
        if (*u <= static_cast<std::uint64_t>(INT64_MAX)) {
            return static_cast<std::int64_t>(*u);
        }
        return std::nullopt;
    }
    if (const auto* d = value.if_double()) {
        // 3.9 truncates to 3 and -3.9 to -3; NaN and the infinities stay non-finite and give
        // nothing.
        const double t = std::trunc(*d);
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(t) && t >= -9223372036854775808.0 && t < 9223372036854775808.0) {
            return static_cast<std::int64_t>(t);
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> stringMember(const json::object& object, std::string_view key) {
    if (const auto* member = object.if_contains(key)) {
        if (const auto* text = member->if_string()) {
            // The view points into the object's string, so it lasts only while the object lives
            // and that member is unchanged.
            return std::string_view{*text};
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> int64Member(const json::object& object, std::string_view key) {
    const auto* member = object.if_contains(key);
    return member ? numberAsInt64(*member) : std::nullopt;
}

std::string stringOr(const json::object& object, std::string_view key, std::string_view fallback) {
    return std::string{stringMember(object, key).value_or(fallback)};
}

const json::object* objectMember(const json::object& object, std::string_view key) {
    const auto* member = object.if_contains(key);
    return member ? member->if_object() : nullptr;
}

const json::array* arrayOfObjects(const json::value* value) {
    // An empty array passes, since all_of holds for no elements; a null pointer, a non-array or
    // any non-object element gives null.
    const auto* array = value ? value->if_array() : nullptr;
    if (array == nullptr || !std::all_of(array->begin(), array->end(),
                                         [](const json::value& element) { return element.is_object(); })) {
        return nullptr;
    }
    return array;
}

const json::array* arrayOfObjects(const json::object& object, std::string_view key) {
    return arrayOfObjects(object.if_contains(key));
}

std::optional<json::value> parseJson(std::string_view text) {
    json::parse_options options;
    options.max_depth = maxJsonDepth;
    boost::system::error_code error;
    // The value is built in the default storage; a failed parse reports through error instead of
    // throwing.
    json::value value = json::parse(text, error, {}, options);
    if (error) {
        return std::nullopt;
    }
    return value;
}

std::optional<json::value> parseJsonExactly(std::string_view text) {
    json::parse_options options;
    options.max_depth = maxJsonDepth;
    // basic_parser calls the ExactHandler members above for each token and builds nothing itself.
    json::basic_parser<ExactHandler> parser{options};
    json::error_code error;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
    // A count short of the text's size means something followed the first value, and that text is
    // refused like any other error.
    if (error || !parser.done() || used != text.size()) {
        return std::nullopt;
    }
    return parser.handler().release();
}

} // namespace oriel::platform
