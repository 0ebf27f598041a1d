#pragma once

#include "platform/timestamp.hpp"
#include "protocol/codec/decoding_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace oriel::protocol {

// Reads companion values strictly out of a parsed JSON document, keeping the coding path of what it
// reads so that a failure can say where it lies. A failure throws `DecodingFailure`; the codec turns
// it into its result.
class JsonReader {
public:
    struct DecodingFailure {
        DecodingError error;
    };

    // Member names and kind names are string literals, so the path only holds views.
    void enterMember(std::string_view key) { path_.push_back({key, 0}); }
    void enterIndex(std::size_t index) { path_.push_back({{}, index + 1}); }
    void leave() { path_.pop_back(); }

    [[noreturn]] void fail(DecodingError::Kind kind, std::string description) const;
    // A value of the wrong JSON type; null counts as a missing value.
    [[noreturn]] void failType(const boost::json::value& found, std::string_view expected) const;

    const boost::json::object& object(const boost::json::value& value) const;
    const boost::json::array& array(const boost::json::value& value) const;
    void read(const boost::json::value& value, std::string& out) const;
    void read(const boost::json::value& value, std::int64_t& out) const;
    void read(const boost::json::value& value, std::uint16_t& out) const;
    void read(const boost::json::value& value, bool& out) const;
    void read(const boost::json::value& value, platform::Timestamp& out) const;
    // The text of a case name; the caller maps it to its enumeration.
    std::string_view caseName(const boost::json::value& value) const;

    std::string codingPath() const;

private:
    struct PathElement {
        std::string_view key;
        std::size_t indexPlusOne; // 0 for a member
    };
    std::vector<PathElement> path_;
};

} // namespace oriel::protocol
