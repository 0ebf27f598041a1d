#pragma once

#include <algorithm>
#include <cassert>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace oriel::platform {

// Work that must take effect in the order it arrived, one lane per key, and that runs once it is first
// in each of its lanes; work on other keys goes on meanwhile.
//
// A piece of work may have a lane of its own (a client's requests): it takes its place there as it
// arrives, and its places in its other lanes (a session's changes, a working tree's git commands) only
// once it is first in its own, all at once. So a slow piece of work holds up the work behind it in its
// own lane, but never what waits in the other lanes of the work behind it.
//
// No two pieces of work ever wait for each other, provided that a key that is a lane of its own to
// some work is no other lane to any: work waits in its other lanes only while it is first in its own,
// and every place in other lanes is taken in one order. The work that took its other places earliest
// is first in all of them (everything ahead of it there took its places earlier) and in its own, so it
// runs; work that waits for its own lane waits behind work that runs or will.
//
// Not thread-safe: its owner calls it on one strand, where the waiting work resumes too.
template <class Key>
class OrderedLanes {
    struct Ticket {
        std::optional<Key> own;
        std::vector<Key> others;
        // The wait of the work that holds this ticket, once it waits.
        boost::asio::steady_timer* wake = nullptr;
    };

    struct Queues {
        std::map<Key, std::deque<std::shared_ptr<Ticket>>> lanes;

        bool isFront(const Key& key, const Ticket& ticket) const {
            const auto found = lanes.find(key);
            return found != lanes.end() && found->second.front().get() == &ticket;
        }

        bool hasOwnTurn(const Ticket& ticket) const { return !ticket.own || isFront(*ticket.own, ticket); }

        bool isFirst(const Ticket& ticket) const {
            return hasOwnTurn(ticket) && std::all_of(ticket.others.begin(), ticket.others.end(),
                                                     [&](const Key& key) { return isFront(key, ticket); });
        }

        void enter(const std::shared_ptr<Ticket>& ticket, std::vector<Key> keys) {
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            for (auto& key : keys) {
                if (key == ticket->own) {
                    continue;
                }
                lanes[key].push_back(ticket);
                ticket->others.push_back(std::move(key));
            }
        }

        void leave(const std::shared_ptr<Ticket>& ticket) {
            std::vector<Key> held = ticket->others;
            if (ticket->own) {
                held.push_back(*ticket->own);
            }
            std::vector<std::shared_ptr<Ticket>> nextOnes;
            for (const auto& key : held) {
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
            // Each looks again at what it waits for.
            for (const auto& next : nextOnes) {
                if (next->wake) {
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

        // Completes on the awaiting coroutine's strand once the place is first in its own lane; at once
        // when it is, or has none.
        boost::asio::awaitable<void> ownTurn() {
            co_await waitUntil(
                [](const Queues& queues, const Ticket& ticket) { return queues.hasOwnTurn(ticket); });
        }

        // Takes places at the back of the lanes of `keys` (a key given twice counts once). Only once the
        // place is first in its own lane, so that work never waits in other lanes while other work is
        // ahead of it in its own; and once, so that its places are all taken at one moment.
        void enter(std::vector<Key> keys) {
            assert(queues_->hasOwnTurn(*ticket_));
            assert(ticket_->others.empty());
            queues_->enter(ticket_, std::move(keys));
        }

        // Completes once the place is first in every lane it holds.
        boost::asio::awaitable<void> ready() {
            co_await waitUntil(
                [](const Queues& queues, const Ticket& ticket) { return queues.isFirst(ticket); });
        }

    private:
        friend class OrderedLanes;
        Place(std::shared_ptr<Queues> queues, std::shared_ptr<Ticket> ticket)
            : queues_(std::move(queues))
            , ticket_(std::move(ticket)) {}

        template <class Condition>
        boost::asio::awaitable<void> waitUntil(Condition condition) {
            if (condition(*queues_, *ticket_)) {
                co_return;
            }
            boost::asio::steady_timer wake(co_await boost::asio::this_coro::executor,
                                           boost::asio::steady_timer::time_point::max());
            // The ticket never names a wait that is gone, whichever way this ends.
            struct Forget {
                Ticket& ticket;
                ~Forget() { ticket.wake = nullptr; }
            } forget{*ticket_};
            while (!condition(*queues_, *ticket_)) {
                ticket_->wake = &wake;
                // The wait is held by the executor, not by the lanes: work still waiting when the
                // executor shuts down is freed with it.
                auto waiting = wake.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
                co_await std::move(waiting);
            }
        }

        // Held, so that work outliving the lanes' owner (a task it started) still keeps its order.
        std::shared_ptr<Queues> queues_;
        std::shared_ptr<Ticket> ticket_;
    };

    // Takes a place at the back of the lane `own`, when given; the place takes its others with `enter`.
    Place join(std::optional<Key> own) {
        auto ticket = std::make_shared<Ticket>();
        ticket->own = std::move(own);
        if (ticket->own) {
            queues_->lanes[*ticket->own].push_back(ticket);
        }
        return Place(queues_, std::move(ticket));
    }

private:
    std::shared_ptr<Queues> queues_ = std::make_shared<Queues>();
};

} // namespace oriel::platform
