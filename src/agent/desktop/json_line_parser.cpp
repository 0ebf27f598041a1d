#include "agent/desktop/json_line_parser.hpp"

#include "platform/json_text.hpp"
#include "platform/unicode_text.hpp"

namespace oriel::agent {
namespace {

constexpr std::size_t scratchSize = 16 * 1024;

// Records nest tool arguments freely; the library's default of 32 levels would drop deep ones.
// Invalid UTF-8 in strings stays an error (the default), which `parse` relies on.
boost::json::parse_options lineOptions() {
    boost::json::parse_options options;
    options.allow_invalid_utf8 = false;
    options.max_depth = platform::maxJsonDepth;
    return options;
}

} // namespace

JsonLineParser::JsonLineParser()
    : scratch_(new unsigned char[scratchSize])
    , parser_(boost::json::storage_ptr{}, lineOptions(), scratch_.get(), scratchSize) {}

JsonLineParser::Outcome JsonLineParser::parse(std::string_view line) {
    // Nothing may point into the arena when it rewinds.
    value_.reset();
    parser_.reset();
    arena_.rewind();
    parser_.reset(boost::json::storage_ptr{&arena_});

    boost::system::error_code error;
    parser_.write(line.data(), line.size(), error);
    if (error) {
        // The parser checks the UTF-8 of every string it reads (and nothing else may be non-ASCII), so
        // only a line that does not parse needs a check of its own.
        return platform::isValidUtf8(line) ? Outcome::notAnObject : Outcome::invalidUtf8;
    }
    value_.emplace(parser_.release());
    return value_->is_object() ? Outcome::object : Outcome::notAnObject;
}

} // namespace oriel::agent
