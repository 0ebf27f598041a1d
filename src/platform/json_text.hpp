#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

// Helpers for the untyped JSON of the agent, the transcripts and the IDE's configuration.
namespace oriel::platform {

// How deep JSON may nest: far beyond any real document, while hostile nesting still fails cleanly.
inline constexpr std::size_t maxJsonDepth = 512;

// Pretty-printed JSON: two-space indentation, one member or element per line, object keys sorted by
// their bytes. Strings are written as valid JSON whatever bytes they hold. A double is written in its
// shortest form that reads back as the same value ("0.7", "1e+300"), with ".0" after an integral one
// ("30.0"); one that is not finite is written as null.
std::string prettyJson(const boost::json::value& value);

// A JSON number as a signed 64-bit integer: integers as they are, a fraction truncated toward zero;
// nothing for a non-number or a value outside the range.
std::optional<std::int64_t> numberAsInt64(const boost::json::value& value);

// The member `key` of `object` when it is a string.
std::optional<std::string_view> stringMember(const boost::json::object& object, std::string_view key);

// The member `key` of `object` when it is a number, as `numberAsInt64` reads it.
std::optional<std::int64_t> int64Member(const boost::json::object& object, std::string_view key);

// The member `key` of `object` when it is a string; else `fallback`.
std::string stringOr(const boost::json::object& object, std::string_view key, std::string_view fallback);

// The member `key` of `object` when it is an object.
const boost::json::object* objectMember(const boost::json::object& object, std::string_view key);

// The value when it is an array whose every element is an object (a null pointer reads as none).
const boost::json::array* arrayOfObjects(const boost::json::value* value);
const boost::json::array* arrayOfObjects(const boost::json::object& object, std::string_view key);

// Parses text as JSON; nothing when it is not one valid JSON text or nests deeper than 512 levels.
// Numbers with a fraction or an exponent are read by the library's fast conversion, which is not exact:
// it is often one or two units off in the last place, reads a number beyond a double's range (and
// some texts of the largest double, such as 1.7976931348623158e308) as infinity, and a zero with a
// large exponent (0e400) as NaN. Such values are fine to read a member from, but serialized again they
// give "Infinity" or "NaN", which no JSON reader takes: hand the parsed value on rather than its text,
// and use parseJsonExactly for what is written back.
std::optional<boost::json::value> parseJson(std::string_view text);

// Parses text as JSON, reading every number with a fraction or an exponent as the double nearest to
// its text, for files that are written back. Nothing when it is not one valid JSON text, nests deeper
// than 512 levels or holds a number too large for a double; a number too close to zero for one reads
// as zero.
std::optional<boost::json::value> parseJsonExactly(std::string_view text);

} // namespace oriel::platform
