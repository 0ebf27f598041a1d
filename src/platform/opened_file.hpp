#pragma once

#include "platform/timestamp.hpp"
#include "platform/unique_fd.hpp"

#include <string>
#include <sys/stat.h>

namespace oriel::platform {

// A file open for reading, with the attributes of what was opened (not of whatever the path names a
// moment later).
struct OpenedFile {
    UniqueFd descriptor;
    struct stat attributes {};

    bool isRegular() const { return S_ISREG(attributes.st_mode); }
};

// The modification time in a file's attributes, to the microsecond.
Timestamp modificationTime(const struct stat& attributes);

// Opens `path` for reading. Opening a FIFO or a device never blocks; a regular file is then put back
// in blocking mode for plain reads. The caller decides what a file of another kind means. Throws
// FileError ("cannot read", path, errno) when the file cannot be opened or examined.
OpenedFile openForReading(const std::string& path);

} // namespace oriel::platform
