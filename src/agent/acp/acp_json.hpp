/*
 * Null-tolerant accessors for one member of an untyped JSON object: a missing member or one of
 * another type gives nullptr or the fallback instead of an exception, so malformed agent messages
 * can be read field by field.
 */
#pragma once

#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

// Readers of the agent's untyped JSON, member by member.
namespace oriel::agent::acp_json {

inline const boost::json::object* objectMember(const boost::json::object& object, std::string_view key) {
    const auto* member = object.if_contains(key);
    return member ? member->if_object() : nullptr;
}

// The value when it is an array whose every element is an object.
inline const boost::json::array* arrayOfObjects(const boost::json::value* value) {
    // A single non-object element rejects the whole array: an empty array passes, while [{}, 1]
    // yields nullptr.
    const auto* array = value ? value->if_array() : nullptr;
    if (array == nullptr) {
        return nullptr;
    }
    for (const auto& element : *array) {
        if (!element.is_object()) {
            return nullptr;
        }
    }
    return array;
}

inline const boost::json::array* arrayOfObjects(const boost::json::object& object, std::string_view key) {
    return arrayOfObjects(object.if_contains(key));
}

inline std::string stringOr(const boost::json::object& object, std::string_view key,
                            std::string_view fallback) {
    const auto* member = object.if_contains(key);
    const auto* text = member ? member->if_string() : nullptr;
    // A present member of another type, such as a number, also yields the fallback.
    return text ? std::string{*text} : std::string{fallback};
}

} // namespace oriel::agent::acp_json
