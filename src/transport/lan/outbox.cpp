#include "transport/lan/outbox.hpp"

#include <boost/asio/post.hpp>

namespace oriel::transport {

namespace asio = boost::asio;

Outbox::Outbox(Strand strand, Deliver deliver)
    : strand_(std::move(strand))
    , deliver_(std::move(deliver)) {}

void Outbox::push(const hub::ClientId& clientId, const hub::SharedMessage& message) {
    {
        const std::lock_guard lock(mutex_);
        // A broadcast reaches every subscriber in a row: its deliveries join one batch. A new message gets
        // a hand-off of its own, so that it never overtakes what the hub posted to the server meanwhile
        // (a subscription's snapshot).
        if (!batches_.empty() && batches_.back().back().message == message) {
            batches_.back().push_back({clientId, message});
            return;
        }
        batches_.push_back({{clientId, message}});
    }
    asio::post(strand_, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->drain();
        }
    });
}

void Outbox::drain() {
    std::vector<Delivery> batch;
    {
        const std::lock_guard lock(mutex_);
        if (batches_.empty()) {
            return;
        }
        batch = std::move(batches_.front());
        batches_.pop_front();
    }
    deliver_(batch);
}

} // namespace oriel::transport
