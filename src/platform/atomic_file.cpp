/*
 * POSIX file helpers that report failures as FileError with the path and errno. createDirectories
 * makes each missing component of a path in turn. writeFileAtomically writes into a randomly named
 * hidden sibling, sets its mode, flushes and closes it, renames it over the target, and finally
 * syncs the folder so that the rename itself is made durable.
 */
#include "platform/atomic_file.hpp"

#include "platform/file_error.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace oriel::platform {
namespace {

// Examples: "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The sibling sits in the target's folder so that rename stays within one file system: "/d/f.json"
// becomes "/d/.f.json.tmp-" followed by 16 hex digits.
std::string temporarySibling(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::random_device random;
    // Sixteen hex digits from two 32-bit random values, plus the terminator, make 17.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    return folder + "." + name + ".tmp-" + suffix;
}

void writeAll(int fd, std::string_view contents, const std::string& path) {
    // write may take only part of the bytes, so the loop goes on from what was written; EINTR is
    // retried and any other error throws.
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError("cannot write", path, errno);
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Makes the rename itself durable; a folder that cannot be synced is no reason to fail the write.
void syncFolder(const std::string& folder) {
    const UniqueFd fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // A folder that cannot be opened is skipped silently, and the fsync result is ignored.
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

} // namespace

void createDirectories(const std::string& path, mode_t mode) {
    if (path.empty()) {
        throw FileError("cannot create folder", path, ENOENT);
    }
    std::size_t end = 0;
    while (end != std::string::npos) {
        // Searching from end + 1 skips a leading slash: for "/a/b" the prefixes tried are "/a" and
        // then "/a/b".
        end = path.find('/', end + 1);
        const std::string prefix = path.substr(0, end);
        // Prefixes ending in a slash, which come from doubled or trailing slashes, are skipped;
        // for "/" nothing at all is created.
        if (prefix.empty() || prefix.back() == '/') {
            continue;
        }
        if (::mkdir(prefix.c_str(), mode) == 0) {
            continue;
        }
        const int error = errno;
        struct stat info {};
        // EEXIST is accepted only when stat finds a folder there; stat follows links, so a link to
        // a folder also passes.
        if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        // A component that exists but is not a folder is reported as ENOTDIR, not EEXIST.
        throw FileError("cannot create folder", prefix, error == EEXIST ? ENOTDIR : error);
    }
}

void writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode) {
    std::string temporary;
    UniqueFd fd;
    // O_EXCL makes a name collision fail with EEXIST, and a new name is then drawn, up to 16
    // times; O_NOFOLLOW refuses a link at that name, and any other error throws at once.
    for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
        temporary = temporarySibling(path);
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.get() < 0 && errno != EEXIST) {
            throw FileError("cannot create", temporary, errno);
        }
    }
    // All 16 draws collided.
    if (fd.get() < 0) {
        throw FileError("cannot create", temporary, EEXIST);
    }
    // From here on, any failure closes and removes the temporary file and rethrows, leaving the
    // target untouched.
    try {
        // The mask may only have narrowed the mode; give the file exactly the one asked for.
        if (::fchmod(fd.get(), mode) != 0) {
            throw FileError("cannot set the mode of", temporary, errno);
        }
        writeAll(fd.get(), contents, temporary);
        if (::fsync(fd.get()) != 0) {
            throw FileError("cannot flush", temporary, errno);
        }
        // The close can report a failed write, so it is checked rather than left to the destructor.
        if (::close(fd.release()) != 0) {
            throw FileError("cannot write", temporary, errno);
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            throw FileError("cannot replace", path, errno);
        }
    } catch (...) {
        fd.reset();
        ::unlink(temporary.c_str());
        throw;
    }
    // The folder is synced only after a successful rename.
    syncFolder(parentOf(path));
}

} // namespace oriel::platform
