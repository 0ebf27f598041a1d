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

// The unquoted path, or git's quoted form when the name is not UTF-8 (a Latin-1 name, say) or its
// quoting is not git's: the companion can only show, and send back, text. Nothing for a name holding
// a NUL, which no file can have.
std::optional<std::string> shownPath(std::string_view quoted) {
    std::optional<std::string> path = unquotePath(quoted);
    if (path && platform::isValidUtf8(*path)) {
        return path;
    }
    if (quoted.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(quoted);
}

int octalDigit(char c) {
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

} // namespace

std::optional<std::string> unquotePath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (path.size() < 2 || !path.starts_with('"') || !path.ends_with('"')) {
        return std::string(path);
    }
    const std::string_view body = path.substr(1, path.size() - 2);
    std::string name;
    name.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            name += body[i];
            continue;
        }
        if (++i == body.size()) {
            return std::nullopt; // the closing quote was escaped
        }
        switch (const char code = body[i]) {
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
        case '"':
        case '\\':
            name += code;
            break;
        default: {
            // One byte as three octal digits, \001 to \377: a NUL or a value past a byte is no name.
            const int high = octalDigit(code);
            if (high < 0 || high > 3 || i + 2 >= body.size()) {
                return std::nullopt;
            }
            const int middle = octalDigit(body[i + 1]);
            const int low = octalDigit(body[i + 2]);
            const int byte = high * 64 + middle * 8 + low;
            if (middle < 0 || low < 0 || byte == 0) {
                return std::nullopt;
            }
            name += static_cast<char>(byte);
            i += 2;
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
        std::optional<std::string> path = shownPath(shown);
        if (!path) {
            continue;
        }
        StatusEntry entry{std::move(*path), {}, false};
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
        if (std::optional<std::string> path = shownPath(fields[2])) {
            counts[std::move(*path)] = LineCount{decimalOrZero(fields[0]), decimalOrZero(fields[1])};
        }
    }
    return counts;
}

} // namespace oriel::hub::GitInspector
