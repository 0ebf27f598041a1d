/*
 * Makes short texts that describe tool calls. summarizeToolInput picks the most telling string
 * from the input. toolOutputPreview gets the output through fullOutput and cuts it to
 * toolOutputPreviewLength user-perceived characters. planEntryLine renders one plan entry with a
 * status marker. contentText reads one content element and is used here as the last fallback for
 * output.
 */
#include "agent/acp/tool_preview.hpp"

#include "platform/json_text.hpp"
#include "platform/unicode_text.hpp"

namespace oriel::agent {
namespace {

// A null pointer, a value that is not a string and an empty string all give none.
std::optional<std::string> nonEmptyString(const boost::json::value* value) {
    const auto* text = value ? value->if_string() : nullptr;
    if (text == nullptr || text->empty()) {
        return std::nullopt;
    }
    return std::string{*text};
}

// Tries, in order: a non-empty string rawOutput, a non-empty string "output" inside an object
// rawOutput, that whole object as pretty JSON, and finally the texts of "content" joined by
// newlines.
std::optional<std::string> fullOutput(const boost::json::object& update) {
    const auto* rawOutput = update.if_contains("rawOutput");
    if (auto text = nonEmptyString(rawOutput)) {
        return text;
    }
    if (const auto* object = rawOutput ? rawOutput->if_object() : nullptr) {
        if (auto text = nonEmptyString(object->if_contains("output"))) {
            return text;
        }
        // An object rawOutput without a usable "output" is shown whole as JSON, so the content
        // array is never consulted for it.
        return platform::prettyJson(*rawOutput);
    }
    if (const auto* content = platform::arrayOfObjects(update, "content")) {
        std::string joined;
        bool first = true;
        for (const auto& element : *content) {
            if (auto text = contentText(element.get_object())) {
                if (!first) {
                    joined += '\n';
                }
                joined += *text;
                first = false;
            }
        }
        // If no element gave any text, or all gave empty text, there is no output.
        if (!joined.empty()) {
            return joined;
        }
    }
    return std::nullopt;
}

} // namespace

std::string summarizeToolInput(std::string_view name, std::string_view title,
                               const boost::json::value& rawInput) {
    if (const auto* input = rawInput.if_object()) {
        // Keys are tried in this order and the first non-empty string wins, so an input with both
        // "Path" and "query" shows the path.
        for (const char* key : {"CommandLine", "Path", "query", "TargetFile"}) {
            if (auto text = nonEmptyString(input->if_contains(key))) {
                return *text;
            }
        }
    }
    return std::string{title.empty() ? name : title};
}

std::optional<std::string> toolOutputPreview(const boost::json::object& update) {
    auto output = fullOutput(update);
    if (!output) {
        return std::nullopt;
    }
    return platform::graphemePrefix(*output, toolOutputPreviewLength);
}

std::optional<std::string> contentText(const boost::json::object& element) {
    if (const auto* content = platform::objectMember(element, "content")) {
        if (auto text = platform::stringMember(*content, "text")) {
            return std::string{*text};
        }
    }
    if (auto text = platform::stringMember(element, "text")) {
        return std::string{*text};
    }
    return std::nullopt;
}

std::optional<std::string> planEntryLine(const boost::json::object& entry) {
    const auto content = platform::stringMember(entry, "content");
    if (!content) {
        return std::nullopt;
    }
    const auto status = platform::stringMember(entry, "status").value_or("pending");
    // A missing status counts as pending, and any status other than completed or in_progress is
    // shown as "[ ] ".
    const char* marker = status == "completed" ? "[x] " : status == "in_progress" ? "[~] " : "[ ] ";
    return marker + std::string{*content};
}

} // namespace oriel::agent
