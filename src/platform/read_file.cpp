/*
 * Reads a file's bytes to the end. readRegularFile opens the path, turns any FileError into
 * nothing, rejects what is not a regular file, and then hands the descriptor to readToEnd, which
 * appends chunks of up to 64 KiB until read returns zero.
 */
#include "platform/read_file.hpp"

#include "platform/file_error.hpp"
#include "platform/opened_file.hpp"

#include <array>
#include <cerrno>
#include <unistd.h>

namespace oriel::platform {

std::optional<std::string> readToEnd(int descriptor) {
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
        if (count == 0) {
            return bytes;
        }
        if (count < 0) {
            // A read that a signal interrupts is tried again rather than taken as a failure.
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

std::optional<std::string> readRegularFile(const std::string& path) {
    try {
        const auto file = openForReading(path);
        if (!file.isRegular()) {
            return std::nullopt;
        }
        return readToEnd(file.descriptor.get());
    } catch (const FileError&) {
        return std::nullopt;
    }
}

} // namespace oriel::platform
