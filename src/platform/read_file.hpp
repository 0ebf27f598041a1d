#pragma once

#include <optional>
#include <string>

namespace oriel::platform {

// Every byte left to read from a descriptor; nothing when a read fails.
std::optional<std::string> readToEnd(int descriptor);

// The bytes of the regular file at `path` (links followed); nothing when it is missing, is no regular
// file (a FIFO or a device is never read) or cannot be read.
std::optional<std::string> readRegularFile(const std::string& path);

} // namespace oriel::platform
