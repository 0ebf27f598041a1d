#pragma once

#include <sstream>

// The bridge's log: plain lines on standard output and standard error.
namespace oriel::platform {

// One line of the log, gathered as it is built and written whole, with its line feed, once the
// statement that built it ends: lines that several threads write at once never mix.
class LogLine {
public:
    enum class Stream { output, error };

    explicit LogLine(Stream stream)
        : stream_(stream) {}
    ~LogLine();

    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    template <class Value>
    LogLine& operator<<(const Value& value) {
        text_ << value;
        return *this;
    }

private:
    Stream stream_;
    std::ostringstream text_;
};

// `platform::logError() << "[Bridge] " << what;`
inline LogLine logError() {
    return LogLine(LogLine::Stream::error);
}
inline LogLine logOutput() {
    return LogLine(LogLine::Stream::output);
}

} // namespace oriel::platform
