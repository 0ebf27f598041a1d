#pragma once

#include "agent/desktop/desktop_transcript_parser.hpp"
#include "agent/desktop/transcript_builder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include <boost/json/fwd.hpp>

namespace oriel::agent {

// The parse state of one conversation's transcript, so that reading it again as it grows costs what
// was appended rather than the whole file. Keeps the state of every complete line read (at most the
// last `maximumEntries` entries, never the file). Not thread-safe: one caller at a time.
class TranscriptFollower {
public:
    explicit TranscriptFollower(std::string conversationId);

    // The conversation exactly as DesktopTranscriptParser::parse would read it now, reading only the
    // bytes appended since the last call, from its last complete line on; the whole file again when it
    // shrank, was replaced (another inode or device) or was rewritten under its last line. Nothing when
    // parse would give nothing (unreadable, not a regular file, invalid UTF-8 anywhere in it).
    std::optional<DesktopTranscriptParser::ParsedTranscript> update();

private:
    // A full parse is a new follower's first read, without keeping its state.
    friend std::optional<DesktopTranscriptParser::ParsedTranscript>
    DesktopTranscriptParser::parse(std::string_view conversationId);

    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;

        bool operator==(const FileIdentity&) const = default;
    };

    std::optional<DesktopTranscriptParser::ParsedTranscript> read(bool keepState);
    DesktopTranscriptParser::ParsedTranscript resultWith(const boost::json::object* lastRecord,
                                                         platform::Timestamp modifiedAt, bool keepState);
    bool continuesIn(int fd, const struct stat& attributes) const;
    void restart(const struct stat& attributes);
    void forget();
    void passLines(int fd, std::size_t endedBytes, bool keepState);

    std::string conversationId_;
    // The file the state comes from; nothing before the first read or after a failed one.
    std::optional<FileIdentity> file_;
    TranscriptBuilder builder_;
    // The bytes up to the end of the last complete line, whose records are in `builder_`.
    std::int64_t passedBytes_ = 0;
    // The last of those bytes, to see the file rewritten in place rather than appended to.
    std::string passedTail_;
    // A complete line was not valid UTF-8: nothing is read until the file shrinks or is replaced.
    bool invalidUtf8_ = false;
};

} // namespace oriel::agent
