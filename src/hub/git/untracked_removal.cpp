/*
 * Deletes an untracked item below a tree's top by walking its path one open folder at a time,
 * never following a symbolic link below the top. relativeComponents splits the path into
 * components. leadsThroughRealFolders checks the way to the item. removeItem opens the item's
 * parent the same way and removes the last component, clearing a folder's contents first through
 * removeEntry.
 */
#include "hub/git/untracked_removal.hpp"

#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace oriel::hub::GitInspector {
namespace {

using platform::UniqueFd;

// O_NOFOLLOW makes the open fail when name is a symbolic link, and O_DIRECTORY makes it fail on
// anything but a folder; the descriptor is negative in either case.
UniqueFd openFolderBelow(int parent, const std::string& name) {
    return UniqueFd{::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
}

// The folder that holds the last component, opened step by step without following links; errno is
// set when it cannot be opened.
UniqueFd openParentFolder(const std::string& top, const std::vector<std::string>& components) {
    // The top itself is opened with links followed; only the components below it are opened
    // without.
    UniqueFd folder{::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // The walk stops one short of the end, because the last component is the item and not a folder
    // to enter; with one component, the top is the parent.
    for (std::size_t i = 0; folder.get() >= 0 && i + 1 < components.size(); ++i) {
        UniqueFd next = openFolderBelow(folder.get(), components[i]);
        // errno is saved before the move, since moving into folder closes the previous descriptor,
        // which may change errno before the caller reads it.
        const int error = errno;
        folder = std::move(next);
        errno = error;
    }
    return folder;
}

// Removes one entry of `parent`, and first everything below it when it is a folder. Returns errno.
int removeEntry(int parent, const std::string& name) {
    // A file or a link goes at once; for a folder this call fails with EISDIR, and its contents
    // are removed first.
    if (::unlinkat(parent, name.c_str(), 0) == 0) {
        return 0;
    }
    if (errno != EISDIR) {
        return errno;
    }
    UniqueFd folder = openFolderBelow(parent, name);
    if (folder.get() < 0) {
        return errno;
    }
    // The names first, then the removals: a folder changed while it is read may skip entries.
    std::vector<std::string> names;
    {
        // fdopendir takes the descriptor it is given and closedir closes it, so a duplicate is
        // listed and folder stays open for the removals below.
        const int listed = ::dup(folder.get());
        DIR* stream = listed >= 0 ? ::fdopendir(listed) : nullptr;
        if (stream == nullptr) {
            const int error = errno;
            if (listed >= 0) {
                ::close(listed);
            }
            return error;
        }
        while (const dirent* entry = ::readdir(stream)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(stream);
    }
    for (const auto& child : names) {
        // The first failure stops the removal and leaves the remaining entries and this folder in
        // place.
        if (const int error = removeEntry(folder.get(), child); error != 0) {
            return error;
        }
    }
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

} // namespace

std::vector<std::string> relativeComponents(std::string_view path) {
    std::vector<std::string> components;
    std::size_t start = 0;
    // The path is split on every slash and empty and "." parts are dropped: "a//./b/" gives a, b,
    // while "" or "/" gives nothing.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            components.emplace_back(part);
        }
        start = end + 1;
    }
    return components;
}

bool leadsThroughRealFolders(const std::string& top, const std::vector<std::string>& components) {
    const UniqueFd parent = openParentFolder(top, components);
    // A folder missing on the way counts as staying inside; any other failure, such as ELOOP from
    // a link, does not.
    return parent.get() >= 0 || errno == ENOENT;
}

std::string removeItem(const std::string& top, const std::vector<std::string>& components) {
    // With no components the top itself would be named, so the call is refused with the
    // description of EINVAL.
    if (components.empty()) {
        return std::generic_category().message(EINVAL);
    }
    const UniqueFd parent = openParentFolder(top, components);
    const int error = parent.get() < 0 ? errno : removeEntry(parent.get(), components.back());
    return error == 0 ? std::string{} : std::generic_category().message(error);
}

} // namespace oriel::hub::GitInspector
