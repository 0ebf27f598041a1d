#pragma once

#include "app/linux/user_defaults.hpp"

#include <QSettings>
#include <string>

namespace oriel::app {

// User defaults in one QSettings file of the native format (INI text on Linux). A Bool is stored as
// "true" or "false", the words QSettings writes; any other text under a key is no Bool.
class SettingsUserDefaults final : public UserDefaults {
public:
    // <config home>/larkmoor/OrielBridge.conf
    static std::string defaultPath();

    explicit SettingsUserDefaults(const std::string& path = defaultPath());

    std::optional<bool> boolValue(std::string_view key) const override;

    // A write the disk refuses is logged; the value stays in memory for this process.
    void setBool(std::string_view key, bool value) override;

private:
    QSettings settings_;
};

} // namespace oriel::app
