#include "hub/git/git_output_parsing.hpp"

#include "platform/unicode_text.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace oriel::hub::GitInspector {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            parts.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// A decimal integer that fills the whole text; 0 for anything else ("-", empty, out of range).
std::int64_t decimalOrZero(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() ? value : 0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number of the first "<word> <digits>" in `text`, or nothing.
std::optional<std::int64_t> countAfter(std::string_view text, std::string_view word) {
    const std::string needle = std::string(word) + " ";
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
        const auto digits = at + needle.size();
        auto end = digits;
        while (end < text.size() && isDigit(text[end])) {
            ++end;
        }
        if (end > digits) {
            return decimalOrZero(text.substr(digits, end - digits));
        }
    }
    return std::nullopt;
}

void readBranchLine(std::string_view rest, StatusResult& result) {
    if (const auto dots = rest.find("..."); dots != std::string_view::npos) {
        result.branch = std::string(rest.substr(0, dots));
    } else if (const auto space = rest.find(' '); space != std::string_view::npos) {
        result.branch = std::string(rest.substr(0, space));
    } else {
        result.branch = std::string(rest);
    }
    if (const auto ahead = countAfter(rest, "ahead")) {
        result.ahead = *ahead;
    }
    if (const auto behind = countAfter(rest, "behind")) {
        result.behind = *behind;
    }
}

// Where a quoted name that starts `text` ends (one past its closing quote), or npos.
std::size_t quotedNameEnd(std::string_view text) {
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The new path of a rename or copy line "old -> new"; a quoted old name may itself hold " -> ".
std::string_view renamedPath(std::string_view rest) {
    constexpr std::string_view arrow = " -> ";
    std::size_t from = 0;
    if (rest.starts_with('"')) {
        from = quotedNameEnd(rest);
        if (from == std::string_view::npos) {
            from = 0;
        }
    }
    const auto at = rest.find(arrow, from);
    return at == std::string_view::npos ? rest : rest.substr(at + arrow.size());
}

bool isRenameOrCopy(char code) {
    return code == 'R' || code == 'C';
}

// The unquoted path, or git's quoted form when the name is not UTF-8 (a Latin-1 name, say): the
// companion can only show, and send back, text.
std::string shownPath(std::string_view quoted) {
    std::string path = unquotePath(quoted);
    return platform::isValidUtf8(path) ? path : std::string(quoted);
}

int octalDigit(char c) {
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

} // namespace

std::string unquotePath(std::string_view path) {
    if (path.size() < 2 || !path.starts_with('"') || !path.ends_with('"')) {
        return std::string(path);
    }
    const std::string_view body = path.substr(1, path.size() - 2);
    std::string name;
    name.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            name += body[i];
            continue;
        }
        const char code = body[++i];
        switch (code) {
        case 'a':
            name += '\a';
            break;
        case 'b':
            name += '\b';
            break;
        case 'f':
            name += '\f';
            break;
        case 'n':
            name += '\n';
            break;
        case 'r':
            name += '\r';
            break;
        case 't':
            name += '\t';
            break;
        case 'v':
            name += '\v';
            break;
        default:
            if (i + 2 < body.size() && octalDigit(code) >= 0 && octalDigit(body[i + 1]) >= 0 &&
                octalDigit(body[i + 2]) >= 0) {
                // One byte of a name that is not ASCII, written as three octal digits.
                name += static_cast<char>(octalDigit(code) * 64 + octalDigit(body[i + 1]) * 8 +
                                          octalDigit(body[i + 2]));
                i += 2;
            } else {
                name += code; // \" and \\ and anything git does not write
            }
        }
    }
    return name;
}

StatusResult parseStatus(std::string_view output) {
    StatusResult result;
    for (const std::string_view line : split(output, '\n')) {
        if (line.starts_with("## ")) {
            readBranchLine(line.substr(3), result);
            continue;
        }
        if (line.size() < 4) {
            continue;
        }
        const char x = line[0];
        const char y = line[1];
        const std::string_view rest = line.substr(3);
        const std::string_view shown = isRenameOrCopy(x) || isRenameOrCopy(y) ? renamedPath(rest) : rest;
        StatusEntry entry{shownPath(shown), {}, false};
        if (x == '?' && y == '?') {
            entry.status = "?";
        } else if (x != ' ' && y == ' ') {
            entry.status = std::string(1, x);
            entry.staged = true;
        } else {
            entry.status = std::string(1, y != ' ' ? y : x);
            entry.staged = x != ' ';
        }
        result.entries.push_back(std::move(entry));
    }
    return result;
}

std::unordered_map<std::string, LineCount> parseNumstat(std::string_view output) {
    std::unordered_map<std::string, LineCount> counts;
    for (const std::string_view line : split(output, '\n')) {
        const auto fields = split(line, '\t');
        if (fields.size() < 3) {
            continue;
        }
        // Renames keep git's "old => new" form, which matches no status path and so counts 0.
        counts[shownPath(fields[2])] = LineCount{decimalOrZero(fields[0]), decimalOrZero(fields[1])};
    }
    return counts;
}

} // namespace oriel::hub::GitInspector
