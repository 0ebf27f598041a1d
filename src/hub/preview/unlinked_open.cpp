#include "hub/preview/unlinked_open.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace oriel::hub::FilePreviewer {
namespace {

using platform::UniqueFd;

// Where openat2 is missing or filtered out: one component at a time, each opened with O_NOFOLLOW.
UniqueFd openStepByStep(const std::string& path, int flags) {
    UniqueFd folder{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    std::size_t start = 1;
    while (folder.get() >= 0) {
        const auto slash = path.find('/', start);
        const std::string part =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos) {
            const int parent = folder.get();
            return part.empty() ? UniqueFd{::openat(parent, ".", flags)}
                                : UniqueFd{::openat(parent, part.c_str(), flags | O_NOFOLLOW)};
        }
        if (!part.empty()) {
            UniqueFd next{
                ::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
            const int error = errno;
            folder = std::move(next);
            errno = error;
        }
        start = slash + 1;
    }
    return folder;
}

} // namespace

UniqueFd openWithoutLinks(const std::string& path, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
        return UniqueFd{static_cast<int>(fd)};
    }
    if (errno != ENOSYS && errno != EPERM) {
        return UniqueFd{};
    }
    return openStepByStep(path, flags | O_CLOEXEC);
}

} // namespace oriel::hub::FilePreviewer
