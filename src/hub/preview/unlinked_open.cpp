/*
 * Opens a path without following any symbolic link along it. openat2 with RESOLVE_NO_SYMLINKS does
 * this in one call. Where the kernel lacks it or a filter refuses it, each component is opened in
 * turn below the previous one with O_NOFOLLOW. That walk reports a link as ELOOP, as openat2
 * would.
 */
#include "hub/preview/unlinked_open.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace oriel::hub::FilePreviewer {

using platform::UniqueFd;

namespace {

// O_NOFOLLOW alone lets O_PATH open a trailing link, and makes O_DIRECTORY fail with ENOTDIR on one:
// both are reported as openat2 reports them, ELOOP.
UniqueFd refusingLinks(int parent, const std::string& part, UniqueFd opened) {
    // errno is saved first because fstat and fstatat below may overwrite it.
    const int error = errno;
    struct stat info {};
    if (opened.get() >= 0
            ? ::fstat(opened.get(), &info) == 0 && S_ISLNK(info.st_mode)
            : error == ENOTDIR && ::fstatat(parent, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISLNK(info.st_mode)) {
        errno = ELOOP;
        return UniqueFd{};
    }
    errno = error;
    return opened;
}

} // namespace

UniqueFd openStepByStep(const std::string& path, int flags) {
    // Starting at "/" and index 1 takes the path as absolute; each part then opens relative to the
    // folder descriptor held.
    UniqueFd folder{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    std::size_t start = 1;
    while (folder.get() >= 0) {
        const auto slash = path.find('/', start);
        const std::string part =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos) {
            const int parent = folder.get();
            return part.empty() ? UniqueFd{::openat(parent, ".", flags)}
                                : refusingLinks(parent, part,
                                                UniqueFd{::openat(parent, part.c_str(), flags | O_NOFOLLOW)});
        }
        if (!part.empty()) {
            const int parent = folder.get();
            UniqueFd next = refusingLinks(
                parent, part,
                UniqueFd{::openat(parent, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)});
            // errno is kept across the move, since closing the previous folder may change it; a
            // failed step leaves folder at -1, which ends the loop and is returned.
            const int error = errno;
            folder = std::move(next);
            errno = error;
        }
        start = slash + 1;
    }
    return folder;
}

UniqueFd openWithoutLinks(const std::string& path, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
        return UniqueFd{static_cast<int>(fd)};
    }
    // Any other failure, ELOOP for a link included, is final; only a missing or refused syscall
    // falls back.
    if (errno != ENOSYS && errno != EPERM) {
        return UniqueFd{};
    }
    return openStepByStep(path, flags | O_CLOEXEC);
}

} // namespace oriel::hub::FilePreviewer
