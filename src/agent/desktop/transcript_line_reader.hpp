#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace oriel::agent {

// Reads a file line by line in large chunks, so that a long transcript is never held whole. Lines are
// split at line feeds; empty ones are dropped and a carriage return stays at the end of its line. The
// bytes after the last line feed come as a last line of their own, marked as not ended.
class TranscriptLineReader {
public:
    enum class Status { line, end, readFailed };

    explicit TranscriptLineReader(int fd, std::size_t chunkSize = 256 * 1024);

    // Moves to the next non-empty line; `line()` holds it until the next call.
    Status next();
    std::string_view line() const { return line_; }

    // Whether the current line ended with a line feed (false only for the bytes after the last one).
    bool lineEnded() const { return lineEnded_; }

    // The bytes read through the last line feed passed so far, counted from where reading started.
    std::size_t endedBytes() const { return endedBytes_; }

private:
    void fill();

    int fd_;
    std::size_t chunkSize_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t scanFrom_ = 0;     // no line feed lies in [begin_, scanFrom_)
    std::size_t bufferOffset_ = 0; // of buffer_[0], from where reading started
    bool atEnd_ = false;
    bool failed_ = false;
    std::string_view line_;
    bool lineEnded_ = false;
    std::size_t endedBytes_ = 0;
};

} // namespace oriel::agent
