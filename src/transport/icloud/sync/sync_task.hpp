#pragma once

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace oriel::transport {

// The handle of one of the engine's background tasks (a retry, the poll loop, a debounce): cancelling
// it ends its sleep at once and the task stops at its next check, while a call that it is waiting on
// (the hub, the transport) runs to its end. Used on the engine's strand only.
class SyncTask {
public:
    using Duration = std::chrono::steady_clock::duration;

    explicit SyncTask(const boost::asio::any_io_executor& strand)
        : timer_(strand) {}

    void cancel() {
        cancelled_ = true;
        timer_.cancel();
    }
    bool cancelled() const { return cancelled_; }

    // Sleeps on the monotonic clock; ends early, without error, when the task is cancelled.
    boost::asio::awaitable<void> sleep(Duration delay) {
        if (cancelled_) {
            co_return;
        }
        timer_.expires_after(delay);
        co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }

private:
    boost::asio::steady_timer timer_;
    bool cancelled_ = false;
};

} // namespace oriel::transport
