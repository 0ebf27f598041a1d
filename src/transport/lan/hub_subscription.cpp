#include "transport/lan/hub_subscription.hpp"

#include "platform/log_line.hpp"

#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace oriel::transport {

namespace asio = boost::asio;
using protocol::ClientMessage;
using protocol::ServerMessage;

HubSubscription::HubSubscription(Strand strand, std::shared_ptr<hub::SessionHub> hub, hub::ClientId clientId,
                                 std::weak_ptr<Outbox> outbox, Delivery deliverFirst)
    : strand_(std::move(strand))
    , hub_(std::move(hub))
    , clientId_(clientId)
    , outbox_(std::move(outbox))
    , deliverFirst_(std::move(deliverFirst)) {}

void HubSubscription::subscribe() {
    if (state_ != State::idle) {
        return;
    }
    state_ = State::subscribing;
    // Called on the hub's strand, where it must not wait: the messages cross to the server's strand
    // through its outbox, in order. Once the server is gone, they are dropped.
    hub::SessionHub::MessageHandler handler = [outbox = outbox_,
                                               clientId = clientId_](const hub::SharedMessage& message) {
        if (const auto target = outbox.lock()) {
            target->push(clientId, message);
        }
    };
    asio::co_spawn(
        strand_,
        [self = shared_from_this(), handler = std::move(handler)]() mutable -> asio::awaitable<void> {
            std::optional<ServerMessage> first;
            try {
                auto subscribing = self->hub_->subscribe(self->clientId_, std::move(handler));
                first = co_await std::move(subscribing);
            } catch (const std::exception& error) {
                platform::logError() << "[Bridge] Hub subscription failed: " << error.what();
            }
            if (first) {
                self->deliverFirst_(*first);
            }
            self->subscribed();
        },
        asio::detached);
}

void HubSubscription::subscribed() {
    if (state_ != State::subscribing) {
        return;
    }
    state_ = State::subscribed;
    while (!waiting_.empty()) {
        spawnHandle(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    if (unsubscribeWaiting_) {
        unsubscribe();
    }
}

void HubSubscription::handle(ClientMessage message, std::size_t bytes) {
    receive({std::move(message), bytes});
}

void HubSubscription::reply(ServerMessage message, std::size_t bytes) {
    receive({std::move(message), bytes});
}

void HubSubscription::receive(Received received) {
    if (state_ == State::unsubscribed) {
        return;
    }
    unhandledBytes_ += received.bytes;
    if (state_ == State::subscribing) {
        waiting_.push_back(std::move(received));
    } else {
        spawnHandle(std::move(received));
    }
}

void HubSubscription::unsubscribe() {
    switch (state_) {
    case State::subscribing:
        unsubscribeWaiting_ = true;
        break;
    case State::idle:
    case State::subscribed:
        state_ = State::unsubscribed;
        spawnUnsubscribe(strand_, hub_, clientId_);
        break;
    case State::unsubscribed:
        break;
    }
}

// Every call reaches the hub through one task started on our strand, which hands it to the hub's strand
// at once: tasks started in order reach the hub in that order. The task comes back to our strand when
// the hub is done, and only then are the message's bytes no longer counted.
void HubSubscription::spawnHandle(Received received) {
    asio::co_spawn(
        strand_,
        [weak = weak_from_this(), hub = hub_, clientId = clientId_,
         received = std::move(received)]() mutable -> asio::awaitable<void> {
            if (auto* request = std::get_if<ClientMessage>(&received.message)) {
                auto handling = hub->handle(std::move(*request), clientId);
                co_await std::move(handling);
            } else {
                auto replying = hub->reply(std::get<ServerMessage>(std::move(received.message)), clientId);
                co_await std::move(replying);
            }
            if (const auto self = weak.lock()) {
                self->unhandledBytes_ -= received.bytes;
            }
        },
        asio::detached);
}

void spawnUnsubscribe(const HubSubscription::Strand& strand, std::shared_ptr<hub::SessionHub> hub,
                      hub::ClientId clientId) {
    asio::co_spawn(
        strand,
        [hub = std::move(hub), clientId]() -> asio::awaitable<void> {
            auto unsubscribing = hub->unsubscribe(clientId);
            co_await std::move(unsubscribing);
        },
        asio::detached);
}

} // namespace oriel::transport
