#pragma once

#include <QString>

namespace oriel::app {

// The name the user knows this machine by.
class HostNameSource {
public:
    virtual ~HostNameSource() = default;

    virtual QString hostName() const = 0;
};

} // namespace oriel::app
