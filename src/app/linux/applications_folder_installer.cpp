#include "app/linux/applications_folder_installer.hpp"

#include "app/linux/application_names.hpp"
#include "app/linux/desktop_entry.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_error.hpp"
#include "platform/paths.hpp"
#include "platform/read_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace oriel::app {

namespace fs = std::filesystem;

namespace {

bool startsWithFolder(const std::string& path, const fs::path& root) {
    return path.starts_with((root / "").string());
}

// Whether one of the two folders lies inside the other (or both are one).
bool overlap(const fs::path& a, const fs::path& b) {
    std::error_code ignored;
    const fs::path first = fs::weakly_canonical(a, ignored);
    const fs::path second = fs::weakly_canonical(b, ignored);
    const auto shorter =
        std::min(std::distance(first.begin(), first.end()), std::distance(second.begin(), second.end()));
    return std::equal(first.begin(), std::next(first.begin(), shorter), second.begin());
}

// Whether `folder` holds one entry, named `name`; false when it cannot be listed.
bool holdsOnly(const fs::path& folder, const fs::path& name) {
    std::error_code error;
    fs::directory_iterator entry(folder, error);
    if (error || entry == fs::directory_iterator() || entry->path().filename() != name) {
        return false;
    }
    entry.increment(error);
    return !error && entry == fs::directory_iterator();
}

// Removes the staging folder unless the copy was put in place.
class StagingFolder {
public:
    explicit StagingFolder(fs::path path)
        : path_(std::move(path)) {}
    ~StagingFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const fs::path& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    fs::path path_;
};

} // namespace

ApplicationsFolderInstaller::Roots ApplicationsFolderInstaller::defaultRoots() {
    return {"/Applications", fs::path(platform::homeDirectory()) / "Applications"};
}

ApplicationsFolderInstaller::ApplicationsFolderInstaller(fs::path executable, Roots roots)
    : executable_(std::move(executable))
    , roots_(std::move(roots)) {}

bool ApplicationsFolderInstaller::isInApplicationsFolder() const {
    const std::string path = executable_.string();
    return startsWithFolder(path, roots_.system) || startsWithFolder(path, roots_.user);
}

fs::path ApplicationsFolderInstaller::destinationFolder() const {
    std::error_code ignored;
    if (fs::is_directory(roots_.system, ignored) && ::access(roots_.system.c_str(), W_OK) == 0) {
        return roots_.system;
    }
    try {
        platform::createDirectories(roots_.user.string(), 0755);
    } catch (const platform::FileError&) {
        // The copy into it then fails and says why.
    }
    return roots_.user;
}

std::string ApplicationsFolderInstaller::install() {
    const fs::path bin = executable_.parent_path();
    if (bin.filename() != "bin") {
        throw InstallError("l'application ne tourne pas depuis le dossier bin d'une installation (" +
                           executable_.string() + ")");
    }
    // A bin/ shared with other programs means a shared prefix such as /usr: copying it would take
    // everything installed there.
    if (!holdsOnly(bin, executable_.filename())) {
        throw InstallError("le dossier " + bin.string() +
                           " contient d'autres programmes que l'application : il n'y a pas de dossier "
                           "d'installation à copier");
    }
    const fs::path source = bin.parent_path();
    const fs::path folder = destinationFolder();
    const fs::path destination = folder / applicationName;
    // Replacing the destination would otherwise delete the very files being copied.
    if (overlap(source, destination)) {
        throw InstallError("l'installation " + source.string() + " et sa destination " +
                           destination.string() + " se recouvrent");
    }

    std::string pattern = (folder / (std::string(".") + applicationName + ".partial-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw platform::FileError("create", pattern, errno);
    }
    StagingFolder staging(pattern);
    std::error_code error;
    fs::copy(source, staging.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        throw platform::FileError("copy", source.string(), error.value());
    }
    const fs::file_status sourceStatus = fs::status(source, error);
    if (!error) {
        fs::permissions(staging.path(), sourceStatus.permissions(), error);
    }
    if (error) {
        throw platform::FileError("chmod", staging.path().string(), error.value());
    }

    // The copy's launcher names the copy, not the folder it was copied from.
    const fs::path copiedProgram = destination / executable_.lexically_relative(source);
    const fs::path launcher = staging.path() / "share" / "applications" / desktopFileName;
    if (fs::is_regular_file(launcher, error)) {
        const auto text = platform::readRegularFile(launcher.string());
        if (!text) {
            throw platform::FileError("read", launcher.string(), EIO);
        }
        platform::writeFileAtomically(launcher.string(), retargetedEntry(*text, copiedProgram.string()),
                                      0644);
    }

    if (fs::symlink_status(destination, error).type() == fs::file_type::not_found) {
        fs::rename(staging.path(), destination, error);
        if (error) {
            throw platform::FileError("rename", destination.string(), error.value());
        }
        staging.keep();
        return copiedProgram.string();
    }
    // The older copy and the new one swap places in one step, so that a failure leaves the older one
    // whole; the staging folder then holds the older copy and goes with it.
    if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) != 0) {
        throw platform::FileError("rename", destination.string(), errno);
    }
    return copiedProgram.string();
}

} // namespace oriel::app
