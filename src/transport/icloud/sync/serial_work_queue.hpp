#pragma once

#include <deque>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace oriel::transport {

// Runs pieces of work one after another in the order they were queued, so that a later one never
// overtakes an earlier one (the removal of an approval record and its save). A failure ends only its
// own piece. The work already queued runs to its end even when the queue's owner goes. Used on one
// strand.
class SerialWorkQueue {
public:
    explicit SerialWorkQueue(const boost::asio::any_io_executor& strand);

    // Queues `work`, which has not started yet.
    void push(boost::asio::awaitable<void> work);

private:
    struct State {
        std::deque<boost::asio::awaitable<void>> pending;
        bool running = false;
    };

    static boost::asio::awaitable<void> drain(std::shared_ptr<State> state);

    boost::asio::any_io_executor strand_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace oriel::transport
