/*
 * Implements the strict readers of JsonReader. Each reader checks the JSON kind of one value and
 * either stores it or throws a DecodingFailure that carries the current coding path. Integers must
 * arrive as signed 64-bit JSON integers, and narrower types are range-checked after that. Dates
 * must parse in the companion form. codingPath joins the entered members and indices into text.
 */
#include "protocol/codec/json_reader.hpp"

#include "platform/iso_date.hpp"

#include <limits>

namespace oriel::protocol {
namespace {

namespace json = boost::json;

// Names a JSON kind with its article, the way failure descriptions word it; the three number kinds
// all read as "a number".
std::string_view jsonTypeName(const json::value& value) {
    switch (value.kind()) {
    case json::kind::null:
        return "null";
    case json::kind::bool_:
        return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
        return "a number";
    case json::kind::string:
        return "a string";
    case json::kind::array:
        return "an array";
    case json::kind::object:
        return "an object";
    }
    return "a value";
}

} // namespace

void JsonReader::fail(DecodingError::Kind kind, std::string description) const {
    throw DecodingFailure{DecodingError{kind, codingPath(), std::move(description)}};
}

void JsonReader::failType(const json::value& found, std::string_view expected) const {
    std::string description = "Expected ";
    description += expected;
    description += " but found ";
    description += jsonTypeName(found);
    description += '.';
    // For example, null where a string is wanted gives missingValue with "Expected a string but
    // found null."
    fail(found.is_null() ? DecodingError::Kind::missingValue : DecodingError::Kind::typeMismatch,
         std::move(description));
}

const json::object& JsonReader::object(const json::value& value) const {
    if (const auto* object = value.if_object()) {
        return *object;
    }
    // failType never returns, so control cannot fall off the end of this function.
    failType(value, "an object");
}

const json::array& JsonReader::array(const json::value& value) const {
    if (const auto* array = value.if_array()) {
        return *array;
    }
    failType(value, "an array");
}

void JsonReader::read(const json::value& value, std::string& out) const {
    const auto* text = value.if_string();
    if (text == nullptr) {
        failType(value, "a string");
    }
    out.assign(text->data(), text->size());
}

void JsonReader::read(const json::value& value, std::int64_t& out) const {
    if (const auto* i = value.if_int64()) {
        out = *i;
        return;
    }
    // Boost.JSON keeps an integer above the int64 maximum as uint64, so reaching here means the
    // value is too large.
    if (value.is_uint64()) {
        fail(DecodingError::Kind::corruptData, "The number does not fit a signed 64-bit integer.");
    }
    if (value.is_double()) {
        // Only an integer text is an integer: once a fraction or an exponent has gone through a double,
        // 2.9999999999999999 and 3.0 can no longer be told apart.
        fail(DecodingError::Kind::corruptData, "Expected a whole number without a fraction or an exponent.");
    }
    failType(value, "a number");
}

void JsonReader::read(const json::value& value, std::uint16_t& out) const {
    std::int64_t wide = 0;
    // A uint64 is rejected before the signed read so that the message names the 16-bit target.
    if (value.is_uint64()) {
        fail(DecodingError::Kind::corruptData, "The number does not fit an unsigned 16-bit integer.");
    }
    read(value, wide);
    // For example, 70000 reads as an int64 and then fails here; so does -1.
    if (wide < 0 || wide > std::numeric_limits<std::uint16_t>::max()) {
        fail(DecodingError::Kind::corruptData, "The number does not fit an unsigned 16-bit integer.");
    }
    out = static_cast<std::uint16_t>(wide);
}

void JsonReader::read(const json::value& value, bool& out) const {
    const auto* flag = value.if_bool();
    if (flag == nullptr) {
        failType(value, "a boolean");
    }
    out = *flag;
}

void JsonReader::read(const json::value& value, platform::Timestamp& out) const {
    const auto* text = value.if_string();
    if (text == nullptr) {
        failType(value, "a date string");
    }
    const auto date = platform::parseCompanionDate(std::string_view{*text});
    if (!date) {
        fail(DecodingError::Kind::corruptData, "Expected a date in the form YYYY-MM-DDTHH:MM:SSZ.");
    }
    out = *date;
}

std::string_view JsonReader::caseName(const json::value& value) const {
    const auto* text = value.if_string();
    if (text == nullptr) {
        failType(value, "a string");
    }
    return std::string_view{*text};
}

std::string JsonReader::codingPath() const {
    std::string path;
    for (const auto& element : path_) {
        // Zero marks a member key; any other value is the index plus one, so index 0 is stored as
        // 1.
        if (element.indexPlusOne != 0) {
            path += '[';
            path += std::to_string(element.indexPlusOne - 1);
            path += ']';
        } else {
            // A dot goes only between names; an index follows directly, as in "sessions[3].kind".
            if (!path.empty()) {
                path += '.';
            }
            path += element.key;
        }
    }
    return path;
}

} // namespace oriel::protocol
