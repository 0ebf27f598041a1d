#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace oriel::platform {

// Creates `path` and its missing parents with `mode` (subject to the file-creation mask); folders that
// already exist keep their mode. Throws FileError, also when a component exists but is no folder.
void createDirectories(const std::string& path, mode_t mode);

// Replaces the file at `path` with `contents` in one step: the bytes go to a new file in the same
// folder that has `mode` before anything is written, are flushed to disk, and that file is renamed
// over `path`. A reader sees the old file or the new one, never a part. Throws FileError.
void writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode);

} // namespace oriel::platform
