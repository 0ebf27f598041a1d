#pragma once

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

// Reading the kernel's text tables (/proc/net/route, /proc/net/tcp) and such text: columns of a line
// and the numbers in them.
namespace oriel::platform {

// The columns of `line`, as separated by runs of spaces and tabs.
inline std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start < line.size()) {
        start = line.find_first_not_of(" \t", start);
        if (start == std::string_view::npos) {
            break;
        }
        const auto end = std::min(line.find_first_of(" \t", start), line.size());
        result.push_back(line.substr(start, end - start));
        start = end;
    }
    return result;
}

// The number that the whole of `text` spells in `base`; none when it is empty, out of range or has
// anything else.
template <class Number>
std::optional<Number> parseNumber(std::string_view text, int base = 10) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace oriel::platform
