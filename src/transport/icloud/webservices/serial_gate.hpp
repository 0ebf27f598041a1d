#pragma once

#include <deque>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace oriel::transport {

// Lets one coroutine at a time through, in the order they came. Use it from one strand.
class SerialGate {
public:
    // Holds the gate until it goes.
    class Turn {
    public:
        explicit Turn(SerialGate* gate)
            : gate_(gate) {}
        Turn(Turn&& other) noexcept
            : gate_(std::exchange(other.gate_, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (gate_ != nullptr) {
                gate_->leave();
            }
        }

    private:
        SerialGate* gate_;
    };

    explicit SerialGate(const boost::asio::any_io_executor& executor)
        : executor_(executor) {}

    boost::asio::awaitable<Turn> enter() {
        if (!busy_) {
            busy_ = true;
            co_return Turn{this};
        }
        auto wakeUp = std::make_shared<boost::asio::steady_timer>(
            executor_, boost::asio::steady_timer::time_point::max());
        waiting_.push_back(wakeUp);
        // leave() hands the gate over by cancelling the timer: the gate stays busy.
        co_await wakeUp->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return Turn{this};
    }

private:
    void leave() {
        while (!waiting_.empty()) {
            auto next = std::move(waiting_.front());
            waiting_.pop_front();
            // A waiter whose coroutine is gone holds the only other reference no longer.
            if (next.use_count() > 1) {
                next->cancel();
                return;
            }
        }
        busy_ = false;
    }

    boost::asio::any_io_executor executor_;
    bool busy_ = false;
    std::deque<std::shared_ptr<boost::asio::steady_timer>> waiting_;
};

} // namespace oriel::transport
