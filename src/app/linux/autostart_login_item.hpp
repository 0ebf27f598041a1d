#pragma once

#include "app/linux/login_item.hpp"

#include <string>

namespace oriel::app {

// The XDG autostart entry <config home>/autostart/oriel-bridge.desktop: enabled while the file is
// there. Nothing asks the user for approval on Linux.
class AutostartLoginItem final : public LoginItem {
public:
    // `executable` is what the entry starts; `configFolder` is configHome() outside tests.
    AutostartLoginItem(std::string executable, std::string configFolder);

    bool isEnabled() const override;
    bool requiresApproval() const override { return false; }

    // Writes the entry atomically, or removes it (a missing file is already off). Throws
    // platform::FileError when the disk refuses, DesktopEntryError when the executable's path cannot
    // be written in an entry.
    void setEnabled(bool enabled) override;

    const std::string& filePath() const { return filePath_; }

private:
    std::string executable_;
    std::string folder_;
    std::string filePath_;
};

} // namespace oriel::app
