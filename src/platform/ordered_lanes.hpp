#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace oriel::platform {

// Work that must take effect in the order it arrived, one lane per key (a client's requests, a session's
// changes, a working tree's git commands). A piece of work takes its place in the lanes of all its keys
// at once, as it arrives, and runs once it is first in each of them; work on other keys goes on
// meanwhile. Since every place is taken in one order, no two pieces of work ever wait for each other.
//
// Not thread-safe: its owner calls it on one strand, where the waiting work resumes too.
template <class Key>
class OrderedLanes {
    struct Ticket {
        std::vector<Key> keys;
        // The wait of the work that holds this ticket, once it waits.
        boost::asio::steady_timer* wake = nullptr;
    };

    struct Queues {
        std::map<Key, std::deque<std::shared_ptr<Ticket>>> lanes;

        bool isFirst(const Ticket& ticket) const {
            return std::all_of(ticket.keys.begin(), ticket.keys.end(), [&](const Key& key) {
                const auto found = lanes.find(key);
                return found != lanes.end() && found->second.front().get() == &ticket;
            });
        }

        void leave(const std::shared_ptr<Ticket>& ticket) {
            std::vector<std::shared_ptr<Ticket>> nextOnes;
            for (const auto& key : ticket->keys) {
                const auto found = lanes.find(key);
                if (found == lanes.end()) {
                    continue;
                }
                auto& lane = found->second;
                std::erase(lane, ticket);
                if (lane.empty()) {
                    lanes.erase(found);
                } else {
                    nextOnes.push_back(lane.front());
                }
            }
            for (const auto& next : nextOnes) {
                if (next->wake && isFirst(*next)) {
                    next->wake->cancel();
                }
            }
        }
    };

public:
    // A place in the lanes of some keys, left when it goes.
    class Place {
    public:
        Place(Place&& other) noexcept
            : queues_(std::move(other.queues_))
            , ticket_(std::move(other.ticket_)) {}
        Place& operator=(Place&&) = delete;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place() {
            if (queues_ && ticket_) {
                queues_->leave(ticket_);
            }
        }

        // Completes on the awaiting coroutine's strand once the place is first in every lane; at once when
        // it already is.
        boost::asio::awaitable<void> ready() {
            boost::asio::steady_timer wake(co_await boost::asio::this_coro::executor,
                                           boost::asio::steady_timer::time_point::max());
            // The ticket never names a wait that is gone, whichever way this ends.
            struct Forget {
                Ticket& ticket;
                ~Forget() { ticket.wake = nullptr; }
            } forget{*ticket_};
            while (!queues_->isFirst(*ticket_)) {
                ticket_->wake = &wake;
                // The wait is held by the executor, not by the lanes: work still waiting when the
                // executor shuts down is freed with it.
                auto waiting = wake.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
                co_await std::move(waiting);
            }
        }

    private:
        friend class OrderedLanes;
        Place(std::shared_ptr<Queues> queues, std::shared_ptr<Ticket> ticket)
            : queues_(std::move(queues))
            , ticket_(std::move(ticket)) {}

        // Held, so that work outliving the lanes' owner (a task it started) still keeps its order.
        std::shared_ptr<Queues> queues_;
        std::shared_ptr<Ticket> ticket_;
    };

    // Takes a place at the back of the lane of each key (a key given twice counts once).
    Place join(std::vector<Key> keys) {
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        auto ticket = std::make_shared<Ticket>();
        ticket->keys = std::move(keys);
        for (const auto& key : ticket->keys) {
            queues_->lanes[key].push_back(ticket);
        }
        return Place(queues_, std::move(ticket));
    }

private:
    std::shared_ptr<Queues> queues_ = std::make_shared<Queues>();
};

} // namespace oriel::platform
