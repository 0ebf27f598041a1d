#pragma once

#include "app/linux/application_installer.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace oriel::app {

// A copy refused before anything was touched; what() is the French description.
class InstallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The application is a relocatable install folder (bin/, lib/, share/ as `cmake --install` lays it
// out) whose bin/ holds the executable alone. It is copied whole, named applicationName, into the
// system Applications folder when that folder is writable, else into the user's, created when
// missing.
class ApplicationsFolderInstaller final : public ApplicationInstaller {
public:
    struct Roots {
        std::filesystem::path system; // "/Applications"
        std::filesystem::path user;   // $HOME/Applications
    };
    static Roots defaultRoots();

    // `executable` is the running program's resolved path.
    explicit ApplicationsFolderInstaller(std::filesystem::path executable, Roots roots = defaultRoots());

    // A plain, case-sensitive test of the path's beginning against "<root>/" for both roots.
    bool isInApplicationsFolder() const override;

    // The copy goes to a hidden folder beside the destination first and takes the destination's place
    // only once complete, so that a failed copy leaves any older copy as it was and nothing half
    // written. Throws InstallError, or platform::FileError when the disk refuses.
    std::string install() override;

private:
    std::filesystem::path destinationFolder() const;

    std::filesystem::path executable_;
    Roots roots_;
};

} // namespace oriel::app
