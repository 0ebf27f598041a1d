#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

// Short texts that show what a tool call does and what it gave back.
namespace oriel::agent {

// The longest output preview, in user-perceived characters.
inline constexpr std::size_t toolOutputPreviewLength = 1500;

// The command line, path, query or target file of the tool's input when one is a non-empty string;
// else the title, or the name when the title is empty.
std::string summarizeToolInput(std::string_view name, std::string_view title,
                               const boost::json::value& rawInput);

// The beginning of a tool call's output, from its "rawOutput" or its "content"; none when it has none.
std::optional<std::string> toolOutputPreview(const boost::json::object& update);

// The text of one element of a tool call's "content".
std::optional<std::string> contentText(const boost::json::object& element);

// One plan entry as "[x] ", "[~] " or "[ ] " followed by its content.
std::optional<std::string> planEntryLine(const boost::json::object& entry);

} // namespace oriel::agent
