#pragma once

#include <string>

namespace oriel::app {

// Copies the running application into an Applications folder.
class ApplicationInstaller {
public:
    virtual ~ApplicationInstaller() = default;

    // Whether the running executable already lies in one of the Applications folders.
    virtual bool isInApplicationsFolder() const = 0;

    // Copies the application, replacing an older copy; returns the path of the copy's executable.
    // Throws an exception whose what() describes the failure.
    virtual std::string install() = 0;
};

} // namespace oriel::app
