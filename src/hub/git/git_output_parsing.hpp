#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace oriel::hub::GitInspector {

// One line of the porcelain status: a path relative to the tree's top, one status letter, and
// whether the change is in the index.
struct StatusEntry {
    std::string path;
    std::string status;
    bool staged = false;

    bool operator==(const StatusEntry&) const = default;
};

struct StatusResult {
    std::string branch = "HEAD";
    std::int64_t ahead = 0;
    std::int64_t behind = 0;
    std::vector<StatusEntry> entries;
};

struct LineCount {
    std::int64_t additions = 0;
    std::int64_t deletions = 0;

    bool operator==(const LineCount&) const = default;
};

// Reads the output of "status --porcelain=v1 -b". Paths are unquoted (see `unquotePath`) unless that
// fails or gives a name that is not UTF-8, which keeps git's quoted form; a line whose path holds a
// NUL is skipped.
StatusResult parseStatus(std::string_view output);

// Reads the output of "diff --numstat": path to its counts ("-" for a binary file counts 0). Paths
// as in `parseStatus`.
std::unordered_map<std::string, LineCount> parseNumstat(std::string_view output);

// A path as git wrote it, without the C-style quoting that git puts around names with special or
// non-ASCII characters (a name that is not wholly quoted is returned as it is). Nothing for quoting
// that git's own unquoting refuses (a value past a byte, an unknown letter, a short octal), and for a
// name holding a NUL, raw or as "\000": no file name holds one.
std::optional<std::string> unquotePath(std::string_view path);

} // namespace oriel::hub::GitInspector
