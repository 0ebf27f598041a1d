#pragma once

#include <avahi-common/watch.h>
#include <map>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>

namespace oriel::transport {

// Avahi's event-loop interface (AvahiPoll) on an Asio strand: watches wait on the descriptor with
// `async_wait`, timeouts run on steady timers, and every callback runs on the strand, so the Avahi
// client needs no thread of its own. Create, use and destroy it on the strand; destroy it only after
// the client that uses it has been freed (which frees its watches and timeouts), and before the
// io_context ends.
class AsioAvahiPoll {
public:
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;

    explicit AsioAvahiPoll(Strand strand);
    AsioAvahiPoll(const AsioAvahiPoll&) = delete;
    AsioAvahiPoll& operator=(const AsioAvahiPoll&) = delete;

    const AvahiPoll* api() const { return &api_; }

    // One registration with the reactor per descriptor, shared by every watch on it: D-Bus watches the
    // same socket once for reading and once for writing, and the reactor refuses a second registration.
    std::shared_ptr<boost::asio::posix::stream_descriptor> acquireDescriptor(int fd);
    void releaseDescriptor(int fd);

    const Strand& strand() const { return strand_; }

private:
    struct SharedDescriptor {
        std::shared_ptr<boost::asio::posix::stream_descriptor> descriptor;
        int users = 0;
    };

    AvahiPoll api_{};
    Strand strand_;
    std::map<int, SharedDescriptor> descriptors_;
};

} // namespace oriel::transport
