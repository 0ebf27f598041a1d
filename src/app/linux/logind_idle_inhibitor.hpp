#pragma once

#include "app/linux/keep_awake_assertion.hpp"
#include "platform/unique_fd.hpp"

#include <QDBusConnection>
#include <map>
#include <string_view>

namespace oriel::app {

// An idle inhibitor lock of logind. logind holds the lock as long as the descriptor it hands out
// stays open anywhere, so the descriptor is the assertion: its number is the identity, and closing it
// (also by destroying this object) releases it.
class LogindIdleInhibitor final : public KeepAwakeAssertion {
public:
    static constexpr std::string_view who = "Oriel Bridge";
    static constexpr std::string_view why =
        "Oriel Bridge keeps Mac awake while an Antigravity agent is active";

    explicit LogindIdleInhibitor(QDBusConnection bus = QDBusConnection::systemBus());

    // Calls Inhibit("idle", who, why, "block"), waiting a few seconds at most.
    std::optional<std::uint32_t> create() override;
    void release(std::uint32_t identity) override;

private:
    QDBusConnection bus_;
    std::map<std::uint32_t, platform::UniqueFd> held_;
};

} // namespace oriel::app
