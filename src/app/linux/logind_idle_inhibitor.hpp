#pragma once

#include "app/linux/keep_awake_assertion.hpp"
#include "platform/unique_fd.hpp"

#include <QDBusConnection>
#include <QObject>
#include <map>
#include <string>
#include <string_view>

class QDBusMessage;

namespace oriel::app {

// An idle inhibitor lock of logind. logind holds the lock as long as the descriptor it hands out
// stays open anywhere, so the descriptor is the assertion: its number is the identity, and closing it
// (also by destroying this object) releases it.
//
// Lives on the thread that made it, whose event loop delivers logind's answers. A failure is logged
// when it differs from the last one, so that a lock refused again and again logs one line.
class LogindIdleInhibitor final : public KeepAwakeAssertion {
public:
    static constexpr std::string_view who = "Oriel Bridge";
    static constexpr std::string_view why =
        "Oriel Bridge keeps Mac awake while an Antigravity agent is active";

    explicit LogindIdleInhibitor(QDBusConnection bus = QDBusConnection::systemBus());

    // Calls Inhibit("idle", who, why, "block") without waiting; logind has a few seconds to answer.
    void create(Created done) override;
    void release(std::uint32_t identity) override;

private:
    std::optional<std::uint32_t> take(const QDBusMessage& reply);
    void failed(const std::string& reason);
    // Runs `done` with no lock from the event loop, as an answer would.
    void refuse(Created done);

    QDBusConnection bus_;
    std::map<std::uint32_t, platform::UniqueFd> held_;
    std::string lastFailure_;
    // Owns the calls under way; declared last so that they go first, and no answer reaches a half-gone
    // object.
    QObject calls_;
};

} // namespace oriel::app
