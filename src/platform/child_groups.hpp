#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

// The process layer's own bookkeeping of the groups its children lead; `child_process.hpp` is the
// interface.
namespace oriel::platform {

class ChildGroups;

// The process group that a child leads (its id is the child's pid), with the child and whatever the
// child started. Shared by the child, its ending and the `ChildGroups` of its context, so that an
// ending goes on when the child object is gone. Ended on the child's executor.
struct ChildGroup {
    ChildGroup(pid_t leader, boost::asio::any_io_executor executor, std::chrono::steady_clock::duration grace,
               ChildGroups& groups)
        : id(leader)
        , executor(std::move(executor))
        , grace(grace)
        , groups(groups) {}

    const pid_t id;
    const boost::asio::any_io_executor executor;
    // How long it is given to end once asked, before it is killed.
    const std::chrono::steady_clock::duration grace;
    ChildGroups& groups;
    // Set once the leader has been reaped: the id is then held only by the members left, if any.
    std::atomic<bool> leaderReaped = false;
    std::atomic<bool> endingStarted = false;
    std::atomic<bool> endingOver = false;
};

// Asks every member of the group to end (SIGTERM) and kills those left (SIGKILL) once `grace` has passed.
// The ending is over when the group has no member left, or when they have been killed. Only the first
// call does anything, and none once the leader has been reaped: a child that ended by itself is not
// chased. Call it on the group's executor.
void endGroup(const std::shared_ptr<ChildGroup>& group, std::chrono::steady_clock::duration grace);

// The groups of the children launched on one execution context that have not ended yet: a group is
// here from its launch until its leader has been reaped and no ending of it is under way, or until its
// ending is over. An Asio service of the context; thread-safe.
class ChildGroups : public boost::asio::execution_context::service {
public:
    using key_type = ChildGroups;
    static inline boost::asio::execution_context::id id;

    explicit ChildGroups(boost::asio::execution_context& context);

    static ChildGroups& of(const boost::asio::any_io_executor& executor);

    // A group that is ended at once when all of them are being ended.
    void add(const std::shared_ptr<ChildGroup>& group);
    // Lets go of the group when it has ended (see above).
    void settle(const std::shared_ptr<ChildGroup>& group);
    // Ends every group (each with its own grace), and any group added later, and waits until none is
    // left or `deadline` has passed; whether none is left.
    bool endAll(std::chrono::steady_clock::time_point deadline);

private:
    void shutdown() override;

    std::mutex mutex_;
    std::condition_variable settled_;
    std::set<std::shared_ptr<ChildGroup>> groups_;
    bool endingAll_ = false;
};

} // namespace oriel::platform
