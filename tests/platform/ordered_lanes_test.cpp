#include "platform/ordered_lanes.hpp"

#include <map>
#include <memory>
#include <optional>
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

// Pieces of work on one thread: each joins the lanes of its keys as it arrives, says when it starts,
// and holds its place until the test lets it finish.
class LanesTest : public ::testing::Test {
protected:
    void arrive(const std::string& name, std::vector<std::string> keys) {
        auto place = std::make_shared<Lanes::Place>(lanes_.join(std::move(keys)));
        auto release = std::make_shared<asio::steady_timer>(context_, asio::steady_timer::time_point::max());
        releases_[name] = release;
        asio::co_spawn(
            context_,
            [this, name, place, release]() -> asio::awaitable<void> {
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
    arrive("first", {"a"});
    arrive("second", {"a"});
    arrive("other", {"b"});
    EXPECT_EQ(started_, (std::vector<std::string>{"first", "other"}));
    finish("first");
    EXPECT_EQ(started_, (std::vector<std::string>{"first", "other", "second"}));
}

// Two clients whose requests cross two sessions in opposite orders: the places taken in one order keep
// them from waiting for each other.
TEST_F(LanesTest, WorkOnSeveralKeysNeverWaitsForItself) {
    arrive("A1", {"client A", "session S"});
    arrive("B1", {"client B", "session T"});
    arrive("A2", {"client A", "session T"});
    arrive("B2", {"client B", "session S"});
    EXPECT_EQ(started_, (std::vector<std::string>{"A1", "B1"}));
    finish("B1"); // A2 still waits for A1
    EXPECT_EQ(started_, (std::vector<std::string>{"A1", "B1"}));
    finish("A1");
    EXPECT_EQ(started_, (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
    finish("A2");
    finish("B2");
    arrive("A3", {"client A", "session S", "session T"});
    EXPECT_EQ(started_.back(), "A3");
}

TEST_F(LanesTest, APlaceGivenUpBeforeItsTurnLetsTheNextOneThrough) {
    arrive("first", {"a"});
    std::optional<Lanes::Place> givenUp = lanes_.join({"a", "a"});
    arrive("third", {"a"});
    givenUp.reset();
    EXPECT_EQ(started_, std::vector<std::string>{"first"});
    finish("first");
    EXPECT_EQ(started_, (std::vector<std::string>{"first", "third"}));
}

} // namespace
} // namespace oriel::platform
