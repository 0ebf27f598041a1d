#include "platform/child_groups.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>

namespace oriel::platform {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// How often an ending looks whether the group has emptied.
constexpr auto emptinessCheck = std::chrono::milliseconds(50);

// A member that has ended but that nobody reaped yet still counts: it holds the id.
bool hasNoMember(pid_t group) {
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

void finishEnding(const std::shared_ptr<ChildGroup>& group) {
    group->endingOver = true;
    group->groups.settle(group);
}

void watchEnding(std::shared_ptr<ChildGroup> group, std::shared_ptr<asio::steady_timer> timer,
                 Clock::time_point deadline) {
    timer->expires_at(std::min(Clock::now() + emptinessCheck, deadline));
    timer->async_wait(
        [group = std::move(group), timer, deadline](const boost::system::error_code& error) mutable {
            if (error) {
                return;
            }
            if (hasNoMember(group->id)) {
                finishEnding(group);
                return;
            }
            if (Clock::now() >= deadline) {
                // Until its leader is reaped the id is ours. After that its members hold it, and the check
                // just above found one; ids are handed out in turn, so another group could take this one
                // only if every pid had been used since that check.
                ::kill(-group->id, SIGKILL);
                finishEnding(group);
                return;
            }
            watchEnding(std::move(group), std::move(timer), deadline);
        });
}

} // namespace

void endGroup(const std::shared_ptr<ChildGroup>& group, Clock::duration grace) {
    if (group->leaderReaped || group->endingStarted.exchange(true)) {
        return;
    }
    ::kill(-group->id, SIGTERM); // the leader is not reaped: the id is the group's
    watchEnding(group, std::make_shared<asio::steady_timer>(group->executor), Clock::now() + grace);
}

ChildGroups::ChildGroups(asio::execution_context& context)
    : service(context) {}

ChildGroups& ChildGroups::of(const asio::any_io_executor& executor) {
    return asio::use_service<ChildGroups>(asio::query(executor, asio::execution::context));
}

void ChildGroups::add(const std::shared_ptr<ChildGroup>& group) {
    bool endAtOnce = false;
    {
        std::lock_guard lock(mutex_);
        groups_.insert(group);
        endAtOnce = endingAll_;
    }
    if (endAtOnce) {
        asio::post(group->executor, [group] { endGroup(group, group->grace); });
    }
}

void ChildGroups::settle(const std::shared_ptr<ChildGroup>& group) {
    // The flags are read outside the lock: the reap and the ending that set them run on the group's
    // executor, where this is called.
    if (!group->endingOver && !(group->leaderReaped && !group->endingStarted)) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (groups_.erase(group) > 0 && groups_.empty()) {
        settled_.notify_all();
    }
}

bool ChildGroups::endAll(Clock::time_point deadline) {
    std::vector<std::shared_ptr<ChildGroup>> running;
    {
        std::lock_guard lock(mutex_);
        endingAll_ = true;
        running.assign(groups_.begin(), groups_.end());
    }
    for (const auto& group : running) {
        asio::post(group->executor, [group] { endGroup(group, group->grace); });
    }
    std::unique_lock lock(mutex_);
    return settled_.wait_until(lock, deadline, [this] { return groups_.empty(); });
}

void ChildGroups::shutdown() {
    // The groups hold executors of the context: they go before its services do.
    std::lock_guard lock(mutex_);
    groups_.clear();
    settled_.notify_all();
}

} // namespace oriel::platform
