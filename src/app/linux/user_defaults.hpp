#pragma once

#include <optional>
#include <string_view>

namespace oriel::app {

// The interface's small preferences, by key.
class UserDefaults {
public:
    static constexpr std::string_view keepAwakeWhileActiveKey = "oriel.keepAwakeWhileActive";
    static constexpr std::string_view welcomeShownKey = "oriel.welcomeShownV1";
    static constexpr std::string_view acceptedEULAKey = "oriel.bridge.acceptedEULA.v1";

    virtual ~UserDefaults() = default;

    // The Bool stored under `key`; nothing when the key is absent or holds something else.
    virtual std::optional<bool> boolValue(std::string_view key) const = 0;

    // Stores `value` under `key` and writes it to disk before returning.
    virtual void setBool(std::string_view key, bool value) = 0;
};

} // namespace oriel::app
