/*
 * Opens a path for reading and keeps the descriptor together with the fstat attributes of what was
 * opened; modificationTime turns those attributes into a microsecond timestamp.
 */
#include "platform/opened_file.hpp"

#include "platform/file_error.hpp"

#include <fcntl.h>

namespace oriel::platform {

Timestamp modificationTime(const struct stat& attributes) {
    using namespace std::chrono;
    const auto sinceEpoch = seconds{attributes.st_mtim.tv_sec} + nanoseconds{attributes.st_mtim.tv_nsec};
    // duration_cast truncates: tv_sec 10 with tv_nsec 999999 gives 10000999 microseconds.
    return Timestamp{duration_cast<microseconds>(sinceEpoch)};
}

OpenedFile openForReading(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer for as long as none comes.
    OpenedFile file{UniqueFd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)}};
    if (file.descriptor.get() < 0 || ::fstat(file.descriptor.get(), &file.attributes) != 0) {
        throw FileError("cannot read", path, errno);
    }
    // Only a regular file leaves non-blocking mode; a FIFO or a device stays non-blocking.
    if (file.isRegular()) {
        const int flags = ::fcntl(file.descriptor.get(), F_GETFL);
        if (flags < 0 || ::fcntl(file.descriptor.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            throw FileError("cannot read", path, errno);
        }
    }
    return file;
}

} // namespace oriel::platform
