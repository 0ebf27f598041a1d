#include "platform/ordered_lanes.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace oriel::platform {
namespace {

namespace asio = boost::asio;
using Lanes = OrderedLanes<std::string>;

// Pieces of work on one thread: each takes its place in its own lane as it arrives, its others once
// it is first there, says when it starts, and holds its places until the test lets it finish.
class LanesTest : public ::testing::Test {
protected:
    void arrive(const std::string& name, std::optional<std::string> own,
                std::vector<std::string> others = {}) {
        auto place = std::make_shared<Lanes::Place>(lanes_.join(std::move(own)));
        auto release = std::make_shared<asio::steady_timer>(context_, asio::steady_timer::time_point::max());
        releases_[name] = release;
        asio::co_spawn(
            context_,
            [this, name, place, release, others = std::move(others)]() -> asio::awaitable<void> {
                co_await place->ownTurn();
                place->enter(others);
                co_await place->ready();
                started_.push_back(name);
                co_await release->async_wait(asio::as_tuple(asio::use_awaitable));
            },
            asio::detached);
        run();
    }

    void finish(const std::string& name) {
        releases_.at(name)->cancel();
        run();
    }

    // Runs what is ready; the context stops whenever it runs out of work.
    void run() {
        context_.restart();
        context_.poll();
    }

    asio::io_context context_;
    Lanes lanes_;
    std::map<std::string, std::shared_ptr<asio::steady_timer>> releases_;
    std::vector<std::string> started_;
};

TEST_F(LanesTest, WorkOfOneKeyRunsInArrivalOrderWhileOtherKeysGoOn) {
    arrive("first", "a");
    arrive("second", "a");
    arrive("other", "b");
    arrive("shared", std::nullopt, {"s"});
    arrive("shared later", std::nullopt, {"s"});
    EXPECT_EQ(started_, (std::vector<std::string>{"first", "other", "shared"}));
    finish("first");
    finish("shared");
    EXPECT_EQ(started_, (std::vector<std::string>{"first", "other", "shared", "second", "shared later"}));
}

// A client's slow request holds up that client's next one, never another client's request on what
// that next one concerns: it waits in no lane but its own until it is first there.
TEST_F(LanesTest, WorkWaitingInItsOwnLaneHoldsNoPlaceElsewhere) {
    arrive("A slow on X", "client A", {"session X"});
    arrive("A next on Y", "client A", {"session Y"});
    arrive("B on Y", "client B", {"session Y"});
    EXPECT_EQ(started_, (std::vector<std::string>{"A slow on X", "B on Y"}));
    finish("A slow on X");
    EXPECT_EQ(started_.size(), 2u); // behind B in Y's lane now
    finish("B on Y");
    EXPECT_EQ(started_.back(), "A next on Y");
}

// Two clients whose requests cross two sessions in opposite orders never wait for each other.
TEST_F(LanesTest, WorkOnSeveralKeysNeverWaitsForItself) {
    arrive("A1", "client A", {"session S"});
    arrive("B1", "client B", {"session T"});
    arrive("A2", "client A", {"session T"});
    arrive("B2", "client B", {"session S"});
    EXPECT_EQ(started_, (std::vector<std::string>{"A1", "B1"}));
    finish("B1"); // B2 now waits for A1 in S's lane
    EXPECT_EQ(started_, (std::vector<std::string>{"A1", "B1"}));
    finish("A1");
    ASSERT_EQ(started_.size(), 4u);
    EXPECT_EQ(std::set<std::string>(started_.begin() + 2, started_.end()),
              (std::set<std::string>{"A2", "B2"}));
    finish("A2");
    finish("B2");
    arrive("A3", "client A", {"session S", "session T", "session S"});
    EXPECT_EQ(started_.back(), "A3");
}

TEST_F(LanesTest, APlaceGivenUpBeforeItsTurnLetsTheNextOneThrough) {
    arrive("first", "a", {"x"});
    std::optional<Lanes::Place> givenUp = lanes_.join("a");
    arrive("third", "a");
    givenUp.reset();
    EXPECT_EQ(started_, std::vector<std::string>{"first"});
    finish("first");
    EXPECT_EQ(started_, (std::vector<std::string>{"first", "third"}));
}

} // namespace
} // namespace oriel::platform
