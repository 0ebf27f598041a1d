#include "hub/files/directory_listing.hpp"

#include "platform/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace oriel::hub {

platform::Timestamp fileTimestamp(const struct timespec& time) {
    using namespace std::chrono;
    return platform::Timestamp{seconds{time.tv_sec} + duration_cast<microseconds>(nanoseconds{time.tv_nsec})};
}

std::optional<std::vector<DirectoryEntry>> listDirectory(const std::string& path) {
    platform::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return std::nullopt;
    }
    const int listingFd = ::dup(folder.get());
    if (listingFd < 0) {
        return std::nullopt;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listingFd), ::closedir);
    if (!listing) {
        ::close(listingFd);
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    while (const auto* item = ::readdir(listing.get())) {
        const std::string name = item->d_name;
        if (name.empty() || name.front() == '.') {
            continue;
        }
        struct stat attributes {};
        if (::fstatat(folder.get(), name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        entries.push_back({name, S_ISDIR(attributes.st_mode), S_ISREG(attributes.st_mode),
                           fileTimestamp(attributes.st_mtim), static_cast<std::int64_t>(attributes.st_size)});
    }
    return entries;
}

std::optional<platform::Timestamp> modificationDate(const std::string& path) {
    struct stat attributes {};
    if (::stat(path.c_str(), &attributes) != 0) {
        return std::nullopt;
    }
    return fileTimestamp(attributes.st_mtim);
}

} // namespace oriel::hub
