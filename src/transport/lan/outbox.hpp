#pragma once

#include "hub/outgoing_message.hpp"
#include "hub/session_hub.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

namespace oriel::transport {

// The messages that the hub hands the server's clients, carried from the hub's strand to the server's:
// one hand-off per message for all the clients it goes to, not one per client. Messages keep the order
// in which the hub handed them, also relative to what else the hub's strand posts to the server's.
class Outbox : public std::enable_shared_from_this<Outbox> {
public:
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;
    struct Delivery {
        hub::ClientId clientId;
        hub::SharedMessage message;
    };
    // Called on the server's strand with the deliveries of one message.
    using Deliver = std::function<void(const std::vector<Delivery>&)>;

    Outbox(Strand strand, Deliver deliver);

    // From any thread: queues the message for the client.
    void push(const hub::ClientId& clientId, const hub::SharedMessage& message);

private:
    void drain();

    Strand strand_;
    Deliver deliver_;
    std::mutex mutex_;
    // One batch per message, in the order they came.
    std::deque<std::vector<Delivery>> batches_;
};

} // namespace oriel::transport
