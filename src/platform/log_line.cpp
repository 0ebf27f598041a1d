#include "platform/log_line.hpp"

#include <iostream>

namespace oriel::platform {

LogLine::~LogLine() {
    text_ << '\n';
    // One write of the whole line; flushed, so that a line is out when the statement ends.
    auto& stream = stream_ == Stream::error ? std::cerr : std::cout;
    stream << std::move(text_).str() << std::flush;
}

} // namespace oriel::platform
