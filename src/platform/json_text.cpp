#include "platform/json_text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace oriel::platform {
namespace {

namespace json = boost::json;

void indent(std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void writePretty(std::string& out, const json::value& value, int depth) {
    switch (value.kind()) {
    case json::kind::object: {
        const json::object& object = value.get_object();
        if (object.empty()) {
            out += "{}";
            return;
        }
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
            out += json::serialize(json::string_view{members[i]->key()});
            out += ": ";
            writePretty(out, members[i]->value(), depth + 1);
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
        // The library would write Infinity or NaN, which no JSON reader takes.
        out += std::isfinite(value.get_double()) ? json::serialize(value) : "null";
        return;
    default:
        out += json::serialize(value);
        return;
    }
}

} // namespace

std::string prettyJson(const json::value& value) {
    std::string out;
    writePretty(out, value, 0);
    return out;
}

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
            return std::string_view{*text};
        }
    }
    return std::nullopt;
}

std::optional<json::value> parseJson(std::string_view text) {
    boost::system::error_code error;
    json::value value = json::parse(text, error);
    if (error) {
        return std::nullopt;
    }
    return value;
}

} // namespace oriel::platform
