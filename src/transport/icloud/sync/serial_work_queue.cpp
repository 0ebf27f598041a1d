/*
 * Runs queued awaitables one by one on the strand: push appends and starts one drain coroutine
 * only when none is running, and drain empties the deque before it clears the flag.
 */
#include "transport/icloud/sync/serial_work_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace oriel::transport {

SerialWorkQueue::SerialWorkQueue(const boost::asio::any_io_executor& strand)
    : strand_(strand) {}

void SerialWorkQueue::push(boost::asio::awaitable<void> work) {
    state_->pending.push_back(std::move(work));
    if (!state_->running) {
        state_->running = true;
        // drain holds its own shared_ptr to the state, so it keeps running after the queue object
        // is destroyed.
        boost::asio::co_spawn(strand_, drain(state_), boost::asio::detached);
    }
}

boost::asio::awaitable<void> SerialWorkQueue::drain(std::shared_ptr<State> state) {
    while (!state->pending.empty()) {
        auto work = std::move(state->pending.front());
        state->pending.pop_front();
        try {
            co_await std::move(work);
        } catch (...) {
            // The caller chose to drop this piece's failure; the next piece goes on.
        }
    }
    state->running = false;
}

} // namespace oriel::transport
