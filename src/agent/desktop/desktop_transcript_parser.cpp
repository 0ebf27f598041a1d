#include "agent/desktop/desktop_transcript_parser.hpp"

#include "agent/desktop/json_line_parser.hpp"
#include "agent/desktop/transcript_builder.hpp"
#include "agent/desktop/transcript_line_reader.hpp"
#include "platform/file_error.hpp"
#include "platform/opened_file.hpp"
#include "platform/paths.hpp"

#include <sys/stat.h>

namespace oriel::agent::DesktopTranscriptParser {
namespace {

platform::Timestamp modificationTime(const struct stat& info) {
    using namespace std::chrono;
    const auto sinceEpoch = seconds{info.st_mtim.tv_sec} + nanoseconds{info.st_mtim.tv_nsec};
    return platform::Timestamp{duration_cast<microseconds>(sinceEpoch)};
}

} // namespace

std::optional<std::string> transcriptURL(std::string_view conversationId) {
    if (!platform::isSafePathComponent(conversationId)) {
        return std::nullopt;
    }
    std::string path = platform::homeDirectory();
    path.append("/.gemini/antigravity/brain/")
        .append(conversationId)
        .append("/.system_generated/logs/transcript.jsonl");
    return path;
}

std::optional<TranscriptInfo> transcriptInfo(std::string_view conversationId) {
    const auto path = transcriptURL(conversationId);
    struct stat info {};
    if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return TranscriptInfo{static_cast<std::int64_t>(info.st_size), modificationTime(info)};
}

std::optional<ParsedTranscript> parse(std::string_view conversationId) {
    const auto path = transcriptURL(conversationId);
    if (!path) {
        return std::nullopt;
    }
    // Only a regular file is a transcript: a FIFO or a device could block or never end.
    platform::OpenedFile file;
    try {
        file = platform::openForReading(*path);
    } catch (const platform::FileError&) {
        return std::nullopt;
    }
    if (!file.isRegular()) {
        return std::nullopt;
    }
    const platform::Timestamp modifiedAt = modificationTime(file.attributes);

    TranscriptLineReader lines{file.descriptor.get()};
    JsonLineParser json;
    TranscriptBuilder builder{conversationId, modifiedAt};
    for (;;) {
        switch (lines.next()) {
        case TranscriptLineReader::Status::line:
            // A line feed never falls inside a UTF-8 sequence, so the file is valid UTF-8 exactly when
            // every line is.
            switch (json.parse(lines.line())) {
            case JsonLineParser::Outcome::object:
                builder.addRecord(json.object());
                break;
            case JsonLineParser::Outcome::notAnObject:
                break;
            case JsonLineParser::Outcome::invalidUtf8:
                return std::nullopt;
            }
            break;
        case TranscriptLineReader::Status::end:
            return std::move(builder).finish();
        case TranscriptLineReader::Status::readFailed:
            return std::nullopt;
        }
    }
}

} // namespace oriel::agent::DesktopTranscriptParser
