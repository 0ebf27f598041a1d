/*
 * Checks the Asio-backed AvahiPoll table (timeouts and descriptor watches) by calling it from the
 * fixture's strand, as the Avahi client would. The fixture creates and destroys the poll object on
 * that strand, and every test calls the api inside onStrand. Callbacks then run on the io threads
 * and append names to a mutex-guarded list. Each test blocks on finished_, which the last expected
 * callback sets, and then compares the recorded order.
 */
#include "lan_test_support.hpp"
#include "transport/lan/avahi_poll.hpp"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Returns an absolute gettimeofday time plus delay, carrying whole seconds out of the
// microseconds. For example, tv_usec 900000 plus 150 ms gives 1050000 micros, which becomes tv_sec
// + 1 and tv_usec 50000.
timeval wallClockIn(std::chrono::milliseconds delay) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const auto micros = now.tv_usec + std::chrono::microseconds(delay).count();
    return {.tv_sec = now.tv_sec + micros / 1000000, .tv_usec = micros % 1000000};
}

// Avahi's interface driven from the strand, as the Avahi client drives it; callbacks record what they
// see in `events`.
class AvahiPollTest : public ::testing::Test {
public:
    // The strand is built before the body runs. The poll object is made on the strand, so its
    // construction is serialised with every handler it later posts there.
    AvahiPollTest()
        : strand_(asio::make_strand(io_.executor())) {
        onStrand([this] { poll_ = std::make_unique<AsioAvahiPoll>(strand_); });
    }
    // Destruction also goes through the strand, so no poll handler can run while the object is
    // being torn down.
    ~AvahiPollTest() override {
        onStrand([this] { poll_.reset(); });
    }

    // Posts function to the strand and blocks the calling thread until it has run. done can be
    // captured by reference because get() does not return before set_value. Calling this from a
    // handler already on the strand would leave the strand waiting on itself.
    template <class Function>
    void onStrand(Function function) {
        std::promise<void> done;
        asio::post(strand_, [&] {
            function();
            done.set_value();
        });
        done.get_future().get();
    }

    const AvahiPoll* api() const { return poll_->api(); }

    // Called from callbacks on io threads while the test thread may be reading events(), hence the
    // lock.
    void record(std::string event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy, so comparisons happen outside the lock.
    std::vector<std::string> events() {
        const std::lock_guard lock(mutex_);
        return events_;
    }

    test::IoThreads io_;
    AsioAvahiPoll::Strand strand_;
    std::unique_ptr<AsioAvahiPoll> poll_;
    std::mutex mutex_;
    std::vector<std::string> events_;
    // Set by whichever callback ends a test. A promise can be set only once, so each test's
    // callbacks set it at most once.
    std::promise<void> finished_;
};

// Each timeout records its name when it fires.
struct TimeoutContext {
    AvahiPollTest* test;
    std::string name;
    int calls = 0;
};

// Shared callback for timeouts that only record. It never frees its handle, so the test must free
// those handles itself.
void recordTimeout(AvahiTimeout*, void* userdata) {
    auto& context = *static_cast<TimeoutContext*>(userdata);
    context.test->record(context.name);
}

// The expected order follows from the deadlines: past is already due, enabled is due in 50 ms, and
// repeating is due in 150 ms and then again at once. The two never contexts must not appear.
TEST_F(AvahiPollTest, TimeoutsFireOnceAtTheirTimeUnlessUpdatedOrFreed) {
    TimeoutContext repeating{this, "repeating"};
    TimeoutContext enabled{this, "enabled"};
    TimeoutContext past{this, "past"};
    TimeoutContext never{this, "never"};
    AvahiTimeout* enabledTimeout = nullptr;
    AvahiTimeout* pastTimeout = nullptr;
    onStrand([&] {
        // Due in 150 ms; re-arms itself once, and frees itself from its own callback the second time.
        const timeval later = wallClockIn(150ms);
        api()->timeout_new(
            api(), &later,
            [](AvahiTimeout* timeout, void* userdata) {
                auto& context = *static_cast<TimeoutContext*>(userdata);
                context.test->record(context.name);
                const auto& api = *context.test->poll_->api();
                // On the first call the timeout re-arms at the current time, so it fires again
                // immediately. On the second call it frees its own handle from inside its callback
                // and signals the end of the test.
                if (++context.calls == 1) {
                    const timeval now = wallClockIn(0ms);
                    api.timeout_update(timeout, &now);
                } else {
                    api.timeout_free(timeout);
                    context.test->finished_.set_value();
                }
            },
            &repeating);
        // Created disabled, then enabled for 50 ms from now.
        enabledTimeout = api()->timeout_new(api(), nullptr, recordTimeout, &enabled);
        const timeval soon = wallClockIn(50ms);
        // A timeout created with a null time stays disabled until an update gives it a deadline.
        api()->timeout_update(enabledTimeout, &soon);
        // A time already past fires at once.
        const timeval before = wallClockIn(-1000ms);
        // The time is one second in the past, so this one is expected to fire first.
        pastTimeout = api()->timeout_new(api(), &before, recordTimeout, &past);
        // Disabled before its time, or freed before its time: neither fires.
        AvahiTimeout* disabled = api()->timeout_new(api(), &soon, recordTimeout, &never);
        // Updating with a null time disables a pending timeout before its deadline.
        api()->timeout_update(disabled, nullptr);
        // Freed on the same strand turn as its creation, before it could ever fire.
        api()->timeout_free(api()->timeout_new(api(), &soon, recordTimeout, &never));
        // Its wait, cancelled by the free, must not reach the freed handle.
        api()->timeout_free(disabled);
    });
    // repeating is the last event in the expected order, so its second firing means all the others
    // have already run or been cancelled.
    ASSERT_EQ(finished_.get_future().wait_for(60s), std::future_status::ready);
    onStrand([&] {
        // enabled and past use recordTimeout, which does not free its handle, so they are released
        // here on the strand.
        api()->timeout_free(enabledTimeout);
        api()->timeout_free(pastTimeout);
    });
    EXPECT_EQ(events(), (std::vector<std::string>{"past", "enabled", "repeating", "repeating"}));
}

// Two watches on one socket end must both deliver events. Readability must be reported again while
// data stays unread, and once both watches are freed the descriptor must accept a fresh watch.
TEST_F(AvahiPollTest, WatchesAreLevelTriggeredAndShareOneDescriptor) {
    int pair[2];
    // The other end of the pair is written from the test thread to make pair[0] readable. pair[0]
    // is writable from the start.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    struct Context {
        AvahiPollTest* test;
        int inCalls = 0;
    };
    Context context{this};
    AvahiWatch* writer = nullptr;
    onStrand([&] {
        // D-Bus watches one socket twice, for reading and for writing.
        AvahiWatch* reader = api()->watch_new(
            api(), pair[0], AVAHI_WATCH_IN,
            [](AvahiWatch* watch, int fd, AvahiWatchEvent event, void* userdata) {
                auto& context = *static_cast<Context*>(userdata);
                const auto& api = *context.test->poll_->api();
                // The events reported by the watch must equal the event the callback was given.
                EXPECT_EQ(api.watch_get_events(watch), event);
                context.test->record((event & AVAHI_WATCH_IN) != 0 ? "in" : "other");
                // Left unread the first time, so the watch must fire again.
                if (++context.inCalls == 2) {
                    char byte = 0;
                    EXPECT_EQ(::read(fd, &byte, 1), 1);
                    api.watch_free(watch);
                    context.test->finished_.set_value();
                }
            },
            &context);
        ASSERT_NE(reader, nullptr);
        writer = api()->watch_new(
            api(), pair[0], AVAHI_WATCH_OUT,
            [](AvahiWatch* watch, int, AvahiWatchEvent event, void* userdata) {
                auto& context = *static_cast<Context*>(userdata);
                context.test->record((event & AVAHI_WATCH_OUT) != 0 ? "out" : "other");
                // The socket is always writable, so the writer turns its own events off after the
                // first report; otherwise it would keep firing.
                context.test->poll_->api()->watch_update(watch, AvahiWatchEvent{});
            },
            &context);
        ASSERT_NE(writer, nullptr);
    });
    // Waiting for the single "out" event before writing makes the order deterministic: out first,
    // then in twice.
    ASSERT_TRUE(test::eventually([&] { return events().size() == 1; }));
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    ASSERT_EQ(finished_.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_EQ(events(), (std::vector<std::string>{"out", "in", "in"}));

    // Once every watch on it is gone the descriptor can be watched afresh.
    struct Again {
        AvahiPollTest* test;
        std::promise<void> fired;
    } again{this, {}};
    onStrand([&] {
        // The reader freed itself in its callback, so freeing the writer leaves no watch on
        // pair[0].
        api()->watch_free(writer);
        AvahiWatch* watch = api()->watch_new(
            api(), pair[0], AVAHI_WATCH_IN,
            [](AvahiWatch* watch, int, AvahiWatchEvent, void* userdata) {
                auto& again = *static_cast<Again*>(userdata);
                again.test->poll_->api()->watch_free(watch);
                again.fired.set_value();
            },
            &again);
        ASSERT_NE(watch, nullptr);
    });
    // The first byte was consumed, so this second byte is what makes pair[0] readable for the new
    // watch.
    ASSERT_EQ(::write(pair[1], "y", 1), 1);
    EXPECT_EQ(again.fired.get_future().wait_for(60s), std::future_status::ready);
    ::close(pair[0]);
    ::close(pair[1]);
}

} // namespace
} // namespace oriel::transport
