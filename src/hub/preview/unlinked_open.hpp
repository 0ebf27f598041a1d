#pragma once

#include "platform/unique_fd.hpp"

#include <string>

namespace oriel::hub::FilePreviewer {

// Opens an absolute path with `flags` without following a symbolic link anywhere along it, so a link
// swapped in after the path was checked cannot lead elsewhere (ELOOP then). On failure the descriptor
// is -1 and errno tells why.
platform::UniqueFd openWithoutLinks(const std::string& path, int flags);

// The same, one component at a time: what openWithoutLinks falls back on where openat2 is missing or
// filtered out.
platform::UniqueFd openStepByStep(const std::string& path, int flags);

} // namespace oriel::hub::FilePreviewer
