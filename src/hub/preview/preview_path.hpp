#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oriel::hub::FilePreviewer {

// A requested path as the preview judges it, and its last component.
struct RequestedPath {
    std::string path;
    std::string fileName;
    bool holdsNul = false; // as sent or once percent-decoded: such a path is refused
};

// The text with its percent escapes decoded; nothing when an escape is malformed or the bytes are not
// UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

// An absolute path (relative ones are taken against the current folder) without ".", ".." and
// repeated separators, then with the symbolic links of its existing part resolved; a part that does
// not exist is kept as it stands.
std::string normalisedLocation(std::string_view path);

// A path that the companion sent: percent-decoded (kept as sent when that fails), tilde-expanded,
// then normalised.
RequestedPath normalisedRequest(std::string_view text);

// Whether `path` is `folder` or lies below it, comparing the texts.
bool isInside(std::string_view path, std::string_view folder);

} // namespace oriel::hub::FilePreviewer
