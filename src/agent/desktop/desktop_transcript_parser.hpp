#pragma once

#include "platform/timestamp.hpp"
#include "protocol/model/context_usage.hpp"
#include "protocol/model/timeline_entry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

namespace oriel::agent {

// Reads the desktop IDE's conversations back from the transcript files that the IDE writes under
// ~/.gemini/antigravity/brain/<conversation id>/.system_generated/logs/transcript.jsonl.
// Stateless: every call reads the file system on the calling thread and keeps nothing (TranscriptFollower
// keeps the state that reads a growing transcript again at the cost of what was appended).
namespace DesktopTranscriptParser {

// Entries kept from one transcript: the last ones, whatever the file's length.
inline constexpr std::size_t maximumEntries = 160;

// One desktop conversation rebuilt from its transcript.
struct ParsedTranscript {
    // File order, at most the last `maximumEntries`.
    std::vector<protocol::TimelineEntry> entries;
    // From the last assistant record that carried both token counts.
    std::optional<protocol::ContextUsage> latestUsage;
    bool isRunning = false;
    // The last non-empty assistant reply.
    std::optional<std::string> lastAssistantText;
    // The file's modification time.
    platform::Timestamp modifiedAt;

    bool operator==(const ParsedTranscript&) const = default;
};

// What the watcher compares to decide whether to parse again.
struct TranscriptInfo {
    std::int64_t size = 0;
    platform::Timestamp modifiedAt;

    bool operator==(const TranscriptInfo&) const = default;
};

// The transcript file of a conversation; nothing when the id cannot be one path component (empty,
// ".", "..", or holding "/" or NUL), so that an id from outside never leads elsewhere.
std::optional<std::string> transcriptURL(std::string_view conversationId);

// Size and modification date of the transcript; nothing when its attributes cannot be read or it is no
// regular file.
std::optional<TranscriptInfo> transcriptInfo(std::string_view conversationId);

// The conversation rebuilt from its transcript; nothing when the file cannot be read, is no regular file
// or is not valid UTF-8 throughout.
std::optional<ParsedTranscript> parse(std::string_view conversationId);

// The text between the first "<USER_REQUEST>" and the next "</USER_REQUEST>", trimmed; the whole text,
// trimmed, when the tags are not both there.
std::string extractUserRequest(std::string_view text);

// The phone's prompt inside a system message that the sidecar posted; nothing for other messages.
std::optional<std::string> extractSidecarUserMessage(std::string_view text);

// A short text for a tool call: the summary, command line, file name or query of its arguments,
// else the tool's name. `arguments` may be null when the call has none.
std::string summarizeToolArguments(std::string_view name, const boost::json::value* arguments);

// "execute", "edit", "read" or "other", from the tool's name.
std::string toolKind(std::string_view name);

// The reply without the echo line ("> 📱 ...") that the IDE puts before an answer to the phone.
std::string cleanAssistantText(std::string_view text);

} // namespace DesktopTranscriptParser
} // namespace oriel::agent
