#pragma once

#include "hub/session_hub.hpp"
#include "protocol/messages/client_message.hpp"
#include "protocol/messages/server_message.hpp"
#include "transport/lan/outbox.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

namespace oriel::transport {

// One client's subscription at the hub and the requests that it hands there, in one order: the
// subscription first, the requests as they were received, the unsubscription last. Requests that arrive
// while the subscription runs wait for it, so the client's first message is its snapshot (or a
// broadcast made meanwhile) and every request is answered. Each call is handed to the hub in order
// without waiting for the previous one to finish: the hub takes them in that order.
//
// Lives on the server's strand: every member function is called there. The hub's messages to the client
// go into the server's outbox; the first message (the snapshot) is handed to `deliverFirst`, there.
class HubSubscription : public std::enable_shared_from_this<HubSubscription> {
public:
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;
    using Delivery = std::function<void(const protocol::ServerMessage&)>;

    HubSubscription(Strand strand, std::shared_ptr<hub::SessionHub> hub, hub::ClientId clientId,
                    std::weak_ptr<Outbox> outbox, Delivery deliverFirst);

    void subscribe();
    // `bytes`: what the message counts for as received, until the hub has handled it.
    void handle(protocol::ClientMessage message, std::size_t bytes);
    // An answer of the server's own, sent after the answers to what the client sent before.
    void reply(protocol::ServerMessage message, std::size_t bytes);
    // Nothing received after the call is handed to the hub; requests already waiting go first.
    void unsubscribe();

    // The bytes of the messages handed to `handle` that the hub has not finished handling.
    std::size_t unhandledBytes() const { return unhandledBytes_; }

private:
    enum class State { idle, subscribing, subscribed, unsubscribed };

    // A request for the hub, or an answer of the server's own.
    struct Received {
        std::variant<protocol::ClientMessage, protocol::ServerMessage> message;
        std::size_t bytes = 0;
    };

    void receive(Received received);
    void subscribed();
    void spawnHandle(Received received);

    Strand strand_;
    std::shared_ptr<hub::SessionHub> hub_;
    hub::ClientId clientId_;
    std::weak_ptr<Outbox> outbox_;
    Delivery deliverFirst_;
    State state_ = State::idle;
    std::deque<Received> waiting_;
    std::size_t unhandledBytes_ = 0;
    bool unsubscribeWaiting_ = false;
};

// Hands `unsubscribe` for `clientId` to the hub in a task of its own.
void spawnUnsubscribe(const HubSubscription::Strand& strand, std::shared_ptr<hub::SessionHub> hub,
                      hub::ClientId clientId);

} // namespace oriel::transport
