#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace oriel::platform {

// A failed file-system call: what() reads "<operation> <path>: <the system's message>".
class FileError : public std::system_error {
public:
    FileError(std::string operation, std::string path, int error)
        : std::system_error(error, std::generic_category(), operation + " " + path)
        , path_(std::move(path)) {}

    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

} // namespace oriel::platform
