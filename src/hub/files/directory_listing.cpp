/*
 * Lists a folder through a single descriptor. The folder is opened (optionally refusing a link as
 * its last path part) and handed to a DIR stream. Each name is then examined relative to that same
 * descriptor, without following links.
 */
#include "hub/files/directory_listing.hpp"

#include "platform/opened_file.hpp"
#include "platform/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace oriel::hub {

std::optional<std::vector<DirectoryEntry>> listDirectory(const std::string& path, FolderLink link) {
    const int noFollow = link == FolderLink::refuse ? O_NOFOLLOW : 0;
    platform::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow));
    if (folder.get() < 0) {
        return std::nullopt;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(folder.get()), ::closedir);
    if (!listing) {
        return std::nullopt;
    }
    // The listing closes the descriptor from here on.
    const int folderFd = folder.release();
    std::vector<DirectoryEntry> entries;
    while (const auto* item = ::readdir(listing.get())) {
        const std::string name = item->d_name;
        // Skips "." and ".." along with every hidden name.
        if (name.empty() || name.front() == '.') {
            continue;
        }
        struct stat attributes {};
        if (::fstatat(folderFd, name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        entries.push_back({name, S_ISDIR(attributes.st_mode), S_ISREG(attributes.st_mode),
                           platform::modificationTime(attributes),
                           static_cast<std::int64_t>(attributes.st_size)});
    }
    return entries;
}

} // namespace oriel::hub
