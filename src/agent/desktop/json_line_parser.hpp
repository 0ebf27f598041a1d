#pragma once

#include "agent/desktop/line_arena.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

namespace oriel::agent {

// Parses one JSON line after another with the same parser and the same memory: each line's values
// live in an arena that the next line rewinds, so a long file costs no allocation per value.
class JsonLineParser {
public:
    JsonLineParser();
    JsonLineParser(const JsonLineParser&) = delete;
    JsonLineParser& operator=(const JsonLineParser&) = delete;

    enum class Outcome { object, notAnObject, invalidUtf8 };

    // Parses one line; white space around its value is allowed. On `object`, `object()` is the line's
    // top-level object until the next call.
    Outcome parse(std::string_view line);
    const boost::json::object& object() const { return value_->get_object(); }

private:
    LineArena arena_;
    std::unique_ptr<unsigned char[]> scratch_;
    boost::json::parser parser_;
    std::optional<boost::json::value> value_;
};

} // namespace oriel::agent
