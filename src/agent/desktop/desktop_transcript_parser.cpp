/*
 * Finds a conversation's transcript under the home directory, reads its size and modification
 * time, and parses it. Parsing uses a TranscriptFollower made for the single call, so nothing is
 * kept between calls.
 */
#include "agent/desktop/desktop_transcript_parser.hpp"

#include "agent/desktop/transcript_follower.hpp"
#include "platform/opened_file.hpp"
#include "platform/paths.hpp"

#include <sys/stat.h>

namespace oriel::agent::DesktopTranscriptParser {

std::optional<std::string> transcriptURL(std::string_view conversationId) {
    // An id that fails the check gives none before any path is built.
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
    // A rejected id, a failed stat or a file that is not regular, such as a directory, all give
    // none.
    if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // st_size is converted to int64 to fit TranscriptInfo.
    return TranscriptInfo{static_cast<std::int64_t>(info.st_size), platform::modificationTime(info)};
}

std::optional<ParsedTranscript> parse(std::string_view conversationId) {
    return TranscriptFollower{std::string{conversationId}}.read(false);
}

} // namespace oriel::agent::DesktopTranscriptParser
