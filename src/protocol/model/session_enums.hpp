/*
 * Declares the protocol's session enumerations and gives EnumNames the wire name of each case, so
 * rawValue and fromRawValue can convert them by position.
 */
#pragma once

#include "protocol/model/enum_names.hpp"

namespace oriel::protocol {

enum class SessionRunStatus { idle, running, awaitingApproval, cancelling, error };

// Whether a session in this state is in the middle of a turn (running, or waiting for an approval).
inline bool isTurnUnderWay(SessionRunStatus status) {
    // Idle, cancelling and error all return false, so a session that is being cancelled is not
    // counted as mid-turn.
    return status == SessionRunStatus::running || status == SessionRunStatus::awaitingApproval;
}

enum class TimelineKind { user, assistant, thought, toolCall, plan, system };

enum class SessionSource { companion, desktopHistory, cloud };

// rawValue indexes these arrays by a case's underlying value, so each array must follow its enum's
// declaration order exactly. A new case needs its name at the same position and a larger array
// size.
template <>
struct EnumNames<SessionRunStatus> {
    static constexpr std::array<std::string_view, 5> names{"idle", "running", "awaitingApproval",
                                                           "cancelling", "error"};
};

template <>
struct EnumNames<TimelineKind> {
    static constexpr std::array<std::string_view, 6> names{"user",     "assistant", "thought",
                                                           "toolCall", "plan",      "system"};
};

template <>
struct EnumNames<SessionSource> {
    static constexpr std::array<std::string_view, 3> names{"companion", "desktopHistory", "cloud"};
};

} // namespace oriel::protocol
