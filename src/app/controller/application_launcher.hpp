#pragma once

#include <string>

namespace oriel::app {

// Starts another copy of the application, detached from this process.
class ApplicationLauncher {
public:
    virtual ~ApplicationLauncher() = default;

    // Starts `executable`; throws an exception whose what() describes the failure.
    virtual void launch(const std::string& executable) = 0;
};

} // namespace oriel::app
