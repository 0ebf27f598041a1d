// The text helpers of the transcript reader: request tags, sidecar prompts, tool summaries and kinds,
// and the echo line of replies to the phone.
#include "agent/desktop/desktop_transcript_parser.hpp"
#include "platform/unicode_text.hpp"

#include <array>

#include <boost/json/value.hpp>

namespace oriel::agent::DesktopTranscriptParser {
namespace {

constexpr std::size_t commandLineLength = 120;

bool startsWith(std::string_view text, std::string_view prefix) {
    // `substr` clamps to the text's length, so a prefix longer than the text simply fails to
    // match.
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Trims white space, line breaks and both kinds of quote, in any mix, at both ends.
std::string trimmedOfQuotes(std::string_view text) {
    std::string current = platform::trimmed(text);
    // Each pass strips quotes at both ends and retrims, until a pass strips nothing; for example,
    // `"'x' "` becomes `x'`, then `x`.
    for (;;) {
        std::size_t start = 0;
        std::size_t end = current.size();
        while (start < end && (current[start] == '"' || current[start] == '\'')) {
            ++start;
        }
        while (end > start && (current[end - 1] == '"' || current[end - 1] == '\'')) {
            --end;
        }
        if (start == 0 && end == current.size()) {
            return current;
        }
        current = platform::trimmed(std::string_view{current}.substr(start, end - start));
    }
}

// The last component of a file path; trailing slashes do not count, and a path of slashes alone is "/".
std::string lastPathComponent(std::string_view path) {
    // For example, "a/b/" gives head "a/b" and result "b", "///" gives "/", the empty path gives
    // an empty string, and "name" without a slash gives itself.
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) {
        return path.empty() ? std::string{} : std::string{"/"};
    }
    const std::string_view head = path.substr(0, end + 1);
    const std::size_t slash = head.rfind('/');
    return std::string{slash == std::string_view::npos ? head : head.substr(slash + 1)};
}

} // namespace

std::string extractUserRequest(std::string_view text) {
    static constexpr std::string_view open = "<USER_REQUEST>";
    static constexpr std::string_view close = "</USER_REQUEST>";
    // Only the first open tag counts, and the body runs to the first close tag after it; without a
    // close tag the whole text is trimmed instead.
    if (const std::size_t start = text.find(open); start != std::string_view::npos) {
        const std::size_t bodyStart = start + open.size();
        if (const std::size_t end = text.find(close, bodyStart); end != std::string_view::npos) {
            return platform::trimmed(text.substr(bodyStart, end - bodyStart));
        }
    }
    return platform::trimmed(text);
}

std::optional<std::string> extractSidecarUserMessage(std::string_view text) {
    static constexpr std::string_view marker = " content=";
    static constexpr std::string_view closing = "</SYSTEM_MESSAGE>";
    static constexpr std::string_view companionPrefix = "[iPhone Companion] ";
    // Text without the sender=system marker is never treated as a sidecar message.
    if (!contains(text, "sender=system")) {
        return std::nullopt;
    }
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // The message is everything after the first ` content=`, up to the closing tag, or to the end
    // when there is none.
    std::string_view rest = text.substr(at + marker.size());
    if (const std::size_t end = rest.find(closing); end != std::string_view::npos) {
        rest = rest.substr(0, end);
    }
    std::string message = platform::trimmed(rest);
    // The prefix is checked after trimming, so leading white space does not hide it.
    if (startsWith(message, companionPrefix)) {
        message.erase(0, companionPrefix.size());
    }
    // A message that is empty once the prefix is removed, or that starts with `Task id `, yields
    // nothing.
    if (message.empty() || startsWith(message, "Task id ")) {
        return std::nullopt;
    }
    return message;
}

std::string summarizeToolArguments(std::string_view name, const boost::json::value* arguments) {
    const boost::json::object* object = arguments != nullptr ? arguments->if_object() : nullptr;
    if (object == nullptr) {
        return std::string{name};
    }
    enum class Member { summary, commandLine, path, query };
    // The array order is the precedence: the first key holding a string that is non-empty after
    // trimming decides the summary.
    static constexpr std::array<std::pair<std::string_view, Member>, 4> members{{
        {"toolSummary", Member::summary},
        {"CommandLine", Member::commandLine},
        {"Path", Member::path},
        {"query", Member::query},
    }};
    for (const auto& [key, member] : members) {
        const auto* value = object->if_contains(key);
        // Values that are not strings are skipped like absent keys.
        const auto* text = value != nullptr ? value->if_string() : nullptr;
        if (text == nullptr) {
            continue;
        }
        std::string clean = trimmedOfQuotes(*text);
        if (clean.empty()) {
            continue;
        }
        switch (member) {
        case Member::commandLine:
            // Command lines are cut to `commandLineLength` units, as counted by
            // `platform::graphemePrefix`.
            return platform::graphemePrefix(clean, commandLineLength);
        case Member::path:
            return lastPathComponent(clean);
        case Member::summary:
        case Member::query:
            return clean;
        }
    }
    // When no key is usable, the summary is the tool name, the same as for a missing or non-object
    // argument value.
    return std::string{name};
}

std::string toolKind(std::string_view name) {
    // Matching is by substring on the lowercased name, in this order, so a name containing both
    // "command" and "read" is execute.
    const std::string lower = platform::lowercased(name);
    if (contains(lower, "command") || contains(lower, "shell")) {
        return "execute";
    }
    if (contains(lower, "write") || contains(lower, "edit")) {
        return "edit";
    }
    if (contains(lower, "read") || contains(lower, "search") || contains(lower, "list")) {
        return "read";
    }
    return "other";
}

std::string cleanAssistantText(std::string_view text) {
    static constexpr std::string_view echoPrefix = "> \xF0\x9F\x93\xB1"; // "> 📱"
    std::string clean = platform::trimmed(text);
    // Only a reply that starts with the echo prefix loses its first line; an echo with no line
    // after it is returned whole.
    if (!startsWith(clean, echoPrefix)) {
        return clean;
    }
    const std::size_t lineEnd = clean.find('\n');
    if (lineEnd == std::string::npos) {
        return clean;
    }
    // The remaining lines are trimmed again, so blank lines after the echo line do not survive.
    return platform::trimmed(std::string_view{clean}.substr(lineEnd + 1));
}

} // namespace oriel::agent::DesktopTranscriptParser
