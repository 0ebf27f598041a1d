#include "platform/log_line.hpp"

#include <cstdio>

namespace oriel::platform {

LogLine::~LogLine() {
    text_ += '\n';
    // One write of the whole line, through the C streams that the C++ ones share (they are kept in
    // step with them), flushed so that the line is out when the statement ends.
    std::FILE* stream = stream_ == Stream::error ? stderr : stdout;
    std::fwrite(text_.data(), 1, text_.size(), stream);
    std::fflush(stream);
}

} // namespace oriel::platform
