#pragma once

#include <concepts>
#include <string>
#include <string_view>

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

    // Text, a character or a number.
    LogLine& operator<<(std::string_view text) {
        text_ += text;
        return *this;
    }
    LogLine& operator<<(char character) {
        text_ += character;
        return *this;
    }
    template <class Number>
        requires(std::integral<Number> || std::floating_point<Number>)
    LogLine& operator<<(Number number) {
        text_ += std::to_string(number);
        return *this;
    }

private:
    Stream stream_;
    std::string text_;
};

// `platform::logError() << "[Bridge] " << what;`
inline LogLine logError() {
    return LogLine(LogLine::Stream::error);
}
inline LogLine logOutput() {
    return LogLine(LogLine::Stream::output);
}

} // namespace oriel::platform
