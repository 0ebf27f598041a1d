#include "agent/desktop/transcript_follower.hpp"

#include "agent/desktop/json_line_parser.hpp"
#include "agent/desktop/transcript_line_reader.hpp"
#include "platform/file_error.hpp"
#include "platform/opened_file.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unistd.h>

namespace oriel::agent {
namespace {

using DesktopTranscriptParser::ParsedTranscript;

// How many bytes before the read position must still be there for the file to count as appended to.
constexpr std::size_t tailLength = 32;

// A read buffer fit for what is left to read: a small append does not pay for a large buffer.
std::size_t chunkSizeFor(std::int64_t remainingBytes) {
    constexpr std::int64_t smallest = 4 * 1024;
    constexpr std::int64_t largest = 256 * 1024;
    return static_cast<std::size_t>(std::clamp(remainingBytes + 1, smallest, largest));
}

bool readExactly(int fd, char* buffer, std::size_t length, std::int64_t offset) {
    while (length > 0) {
        const ssize_t count = ::pread(fd, buffer, length, offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        buffer += count;
        length -= static_cast<std::size_t>(count);
        offset += count;
    }
    return true;
}

} // namespace

TranscriptFollower::TranscriptFollower(std::string conversationId)
    : conversationId_(std::move(conversationId))
    , builder_(conversationId_) {}

std::optional<ParsedTranscript> TranscriptFollower::update() {
    try {
        return read(true);
    } catch (...) {
        forget(); // lines added without their bytes passed would be added twice
        throw;
    }
}

std::optional<ParsedTranscript> TranscriptFollower::read(bool keepState) {
    const auto path = DesktopTranscriptParser::transcriptURL(conversationId_);
    if (!path) {
        return std::nullopt;
    }
    // Only a regular file is a transcript: a FIFO or a device could block or never end.
    platform::OpenedFile file;
    try {
        file = platform::openForReading(*path);
    } catch (const platform::FileError&) {
        forget();
        return std::nullopt;
    }
    if (!file.isRegular()) {
        forget();
        return std::nullopt;
    }
    const int fd = file.descriptor.get();
    if (!continuesIn(fd, file.attributes)) {
        restart(file.attributes);
    }
    if (invalidUtf8_) {
        return std::nullopt;
    }
    if (passedBytes_ > 0 && ::lseek(fd, passedBytes_, SEEK_SET) != passedBytes_) {
        forget();
        return std::nullopt;
    }
    const platform::Timestamp modifiedAt = platform::modificationTime(file.attributes);

    TranscriptLineReader lines{fd, chunkSizeFor(file.attributes.st_size - passedBytes_)};
    JsonLineParser json;
    for (;;) {
        switch (lines.next()) {
        case TranscriptLineReader::Status::line: {
            // A line feed never falls inside a UTF-8 sequence, so the file is valid UTF-8 exactly when
            // every line is.
            const auto outcome = json.parse(lines.line());
            if (lines.lineEnded()) {
                if (outcome == JsonLineParser::Outcome::object) {
                    builder_.addRecord(json.object());
                } else if (outcome == JsonLineParser::Outcome::invalidUtf8) {
                    invalidUtf8_ = true;
                    passLines(fd, lines.endedBytes(), keepState);
                    return std::nullopt;
                }
                break;
            }
            // The last line, still being written: read as a full parse reads it now, but kept out of
            // the state, since its end may still change what it says.
            std::optional<ParsedTranscript> result;
            if (outcome == JsonLineParser::Outcome::object) {
                result = resultWith(&json.object(), modifiedAt, keepState);
            } else if (outcome == JsonLineParser::Outcome::notAnObject) {
                result = resultWith(nullptr, modifiedAt, keepState);
            }
            passLines(fd, lines.endedBytes(), keepState);
            return result;
        }
        case TranscriptLineReader::Status::end: {
            auto result = resultWith(nullptr, modifiedAt, keepState);
            passLines(fd, lines.endedBytes(), keepState);
            return result;
        }
        case TranscriptLineReader::Status::readFailed:
            forget();
            return std::nullopt;
        }
    }
}

// The conversation from the state and, when given, the record of an unfinished last line. The state
// is copied only when it is kept.
ParsedTranscript TranscriptFollower::resultWith(const boost::json::object* lastRecord,
                                                platform::Timestamp modifiedAt, bool keepState) {
    if (!keepState) {
        if (lastRecord != nullptr) {
            builder_.addRecord(*lastRecord);
        }
        return std::move(builder_).result(modifiedAt);
    }
    if (lastRecord == nullptr) {
        return builder_.result(modifiedAt);
    }
    TranscriptBuilder withLastRecord = builder_;
    withLastRecord.addRecord(*lastRecord);
    return std::move(withLastRecord).result(modifiedAt);
}

// The file goes on from where the state stops: the same file, no shorter, with the same bytes just
// before that point.
bool TranscriptFollower::continuesIn(int fd, const struct stat& attributes) const {
    if (file_ != FileIdentity{attributes.st_dev, attributes.st_ino} || attributes.st_size < passedBytes_) {
        return false;
    }
    std::array<char, tailLength> tail{};
    return passedTail_.empty() ||
           (readExactly(fd, tail.data(), passedTail_.size(),
                        passedBytes_ - static_cast<std::int64_t>(passedTail_.size())) &&
            std::memcmp(tail.data(), passedTail_.data(), passedTail_.size()) == 0);
}

void TranscriptFollower::restart(const struct stat& attributes) {
    if (file_) {
        forget();
    }
    file_ = FileIdentity{attributes.st_dev, attributes.st_ino};
}

// Back to the state of a new follower (which a follower without a file always has).
void TranscriptFollower::forget() {
    file_.reset();
    builder_ = TranscriptBuilder{conversationId_};
    passedBytes_ = 0;
    passedTail_.clear();
    invalidUtf8_ = false;
}

// Moves the state past the complete lines read, `endedBytes` from where this read started.
void TranscriptFollower::passLines(int fd, std::size_t endedBytes, bool keepState) {
    passedBytes_ += static_cast<std::int64_t>(endedBytes);
    if (!keepState) {
        return;
    }
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(passedBytes_, tailLength));
    passedTail_.resize(length);
    if (!readExactly(fd, passedTail_.data(), length, passedBytes_ - static_cast<std::int64_t>(length))) {
        forget(); // read in full next time
    }
}

} // namespace oriel::agent
