#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oriel::platform {

// The user's home folder: $HOME, else the password database's entry, else "/".
std::string homeDirectory();

// The bridge's own support folder, $HOME/.local/share/Tidewell (the sidecar script computes the same).
std::string supportDirectory();

// The lower-cased extension of a file name; none for a name without a dot, or whose only dot leads it.
std::string extensionOf(std::string_view fileName);

// The folder for temporary files: $TMPDIR when it is absolute (a relative one would put private files in
// the current folder), without trailing slashes, else /tmp.
std::string temporaryDirectory();

// The entries of a search path such as $PATH, split at ":", empty entries dropped, in order.
std::vector<std::string> searchPathEntries(std::string_view searchPath);

// Whether anything is at `path` (links followed).
bool pathExists(const std::string& path);

// Whether `path` names a folder (links followed). A path holding NUL is refused: it would be checked up
// to the NUL but handed on whole.
bool isDirectory(const std::string& path);

// Whether `path` names a regular file (links followed) that this process may execute.
bool isExecutableFile(const std::string& path);

// Whether an id coming from outside may be used as one path component: not empty, not "." or "..",
// and without "/" or NUL.
bool isSafePathComponent(std::string_view id);

// A path with a leading tilde expanded: "~" and "~/..." below the home folder, "~name" and "~name/..."
// below that user's home folder. Any other path, or an unknown user, is returned as it is.
std::string expandTilde(std::string_view path);

} // namespace oriel::platform
