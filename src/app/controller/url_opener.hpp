#pragma once

#include <string>

namespace oriel::app {

// Hands an address to the desktop, which opens it in the user's browser or file manager.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Whether the desktop took it.
    virtual bool open(const std::string& url) = 0;
};

} // namespace oriel::app
