#include "agent/desktop/json_line_parser.hpp"

namespace oriel::agent {
namespace {

constexpr std::size_t scratchSize = 16 * 1024;

// Records nest tool arguments freely; the library's default of 32 levels would drop deep ones.
boost::json::parse_options lineOptions() {
    boost::json::parse_options options;
    options.max_depth = 512;
    return options;
}

} // namespace

JsonLineParser::JsonLineParser()
    : scratch_(new unsigned char[scratchSize])
    , parser_(boost::json::storage_ptr{}, lineOptions(), scratch_.get(), scratchSize) {}

const boost::json::object* JsonLineParser::parseObject(std::string_view line) {
    // Nothing may point into the arena when it rewinds.
    value_.reset();
    parser_.reset();
    arena_.rewind();
    parser_.reset(boost::json::storage_ptr{&arena_});

    boost::system::error_code error;
    parser_.write(line.data(), line.size(), error);
    if (error) {
        return nullptr;
    }
    value_.emplace(parser_.release());
    return value_->if_object();
}

} // namespace oriel::agent
