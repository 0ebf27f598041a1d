#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace oriel::platform {

// A one-shot outcome (a value or an exception) that any number of coroutines await. The first
// `setValue` or `setError` wins; later ones are ignored. Waiters resume on their own executor, never
// inside the call that sets the outcome. A wait has no cancellation hook: it ends only with the
// outcome. Waiters park on a timer, so that an io_context shut down under them destroys them like
// any pending operation. Not thread-safe: use it from one strand; keep it alive while awaited.
template <class T>
class OutcomeLatch {
public:
    explicit OutcomeLatch(const boost::asio::any_io_executor& executor)
        : parked_(executor, boost::asio::steady_timer::time_point::max()) {}

    bool isSet() const { return value_ || error_; }

    void setValue(T value) {
        if (isSet()) {
            return;
        }
        value_ = std::move(value);
        parked_.cancel();
    }

    void setError(std::exception_ptr error) {
        if (isSet() || !error) {
            return;
        }
        error_ = std::move(error);
        parked_.cancel();
    }

    // The value, or the error thrown.
    boost::asio::awaitable<T> wait() {
        while (!isSet()) {
            co_await parked_.async_wait(boost::asio::bind_cancellation_slot(
                boost::asio::cancellation_slot(), boost::asio::as_tuple(boost::asio::use_awaitable)));
        }
        if (error_) {
            std::rethrow_exception(error_);
        }
        co_return *value_;
    }

private:
    boost::asio::steady_timer parked_;
    std::optional<T> value_;
    std::exception_ptr error_;
};

} // namespace oriel::platform
