/*
 * Finds the user's folders from the environment and the password database, splits search paths,
 * tests what a path names with stat and access, and expands a leading tilde. Each function stands
 * alone and keeps no state of its own, and the stat-based tests follow symbolic links.
 */
#include "platform/paths.hpp"

#include "platform/unicode_text.hpp"

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace oriel::platform {

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    // Reached when $HOME is unset or empty and the password database has no entry with a home
    // folder.
    return "/";
}

std::string supportDirectory() {
    return homeDirectory() + "/.local/share/Tidewell";
}

std::string extensionOf(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    // A dot at 0 means a name like ".bashrc", which has no extension; "a.TXT" gives "txt" and "a."
    // gives an empty one.
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return lowercased(fileName.substr(dot + 1));
}

std::string temporaryDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
    // Trailing slashes go but a lone "/" stays, so "/tmp//" becomes "/tmp".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

std::vector<std::string> searchPathEntries(std::string_view searchPath) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        // A missing ':' ends the last entry at the text's end; "a::b:" gives "a" and "b", and an
        // empty text gives none.
        const auto end = std::min(searchPath.find(':', start), searchPath.size());
        if (end > start) {
            entries.emplace_back(searchPath.substr(start, end - start));
        }
        start = end + 1;
    }
    return entries;
}

bool pathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return false;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isSafePathComponent(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

std::string expandTilde(std::string_view path) {
    if (!path.starts_with('~')) {
        return std::string(path);
    }
    const auto slash = path.find('/');
    const std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
    const std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    std::string home;
    if (user.empty()) {
        home = homeDirectory();
    } else {
        const std::string name(user);
        passwd entry{};
        passwd* found = nullptr;
        // getpwnam_r writes the entry's strings into this caller-owned buffer; an error, such as a
        // buffer too small, or no such user leaves the path as given.
        std::vector<char> buffer(16 * 1024);
        if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
            found == nullptr || found->pw_dir == nullptr) {
            return std::string(path);
        }
        home = found->pw_dir;
    }
    // "/" as the home folder must not give "//..." below it.
    if (!rest.empty() && home.ends_with('/')) {
        home.pop_back();
    }
    return home + std::string(rest);
}

} // namespace oriel::platform
