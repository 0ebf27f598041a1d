#pragma once

#include "transport/lan/avahi_poll.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

struct AvahiClient;
struct AvahiEntryGroup;

namespace oriel::transport {

// A DNS-SD TXT record: key and value pairs, in order.
using TxtRecord = std::vector<std::pair<std::string, std::string>>;

// The companion's TXT record: "port", "host", and "lan" only when a LAN address is given.
TxtRecord companionTxtRecord(std::uint16_t port, std::string_view hostName,
                             const std::optional<std::string>& lanHost);

// A DNS-SD service name: one DNS label, so at most 63 bytes. A longer name is cut there, at the start
// of a UTF-8 character.
std::string serviceInstanceName(std::string_view name);

// Advertises the bridge's listener over mDNS/DNS-SD through the Avahi daemon, as service type
// "_tidewell._tcp" in the default domain. All its work runs on a strand of its own, through Avahi's
// client library driven by that strand (no thread of its own). A name already taken on the network is
// replaced by Avahi's alternative ("Name #2"). When Avahi is unavailable or the advertisement fails, one
// line goes to standard error and nothing else happens: the listener does not depend on it.
// Owned through a std::shared_ptr. Stop it before dropping it and before the io_context ends: the
// destructor frees what is left only on the assumption that nothing runs on the strand any more.
class BonjourAdvertiser : public std::enable_shared_from_this<BonjourAdvertiser> {
public:
    static std::shared_ptr<BonjourAdvertiser> create(const boost::asio::any_io_executor& executor);
    ~BonjourAdvertiser();

    BonjourAdvertiser(const BonjourAdvertiser&) = delete;
    BonjourAdvertiser& operator=(const BonjourAdvertiser&) = delete;

    // Starts advertising `name` (cut to a service name) on `port` with `txt`, replacing any earlier
    // advertisement of this object. Returns at once; the work is queued on the strand.
    void start(std::string name, std::uint16_t port, TxtRecord txt);

    // Withdraws the service and frees the Avahi client, on the strand; returns once that is done.
    boost::asio::awaitable<void> stop();

private:
    explicit BonjourAdvertiser(const boost::asio::any_io_executor& executor);

    void startOnStrand(std::string name, std::uint16_t port, TxtRecord txt);
    void release();
    void publish(AvahiClient* client);
    void chooseAlternativeName();
    void onClientState(AvahiClient* client, int state);
    void onGroupState(AvahiEntryGroup* group, int state);
    // Logs one line and frees the Avahi objects once the current callback has returned.
    void fail(std::string_view what, int error);

    AsioAvahiPoll::Strand strand_;
    std::unique_ptr<AsioAvahiPoll> poll_;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    std::string name_; // the name advertised, after any collision
    std::uint16_t port_ = 0;
    TxtRecord txt_;
    // Each start has its own number: a release queued by a failure of an earlier one does nothing.
    std::uint64_t generation_ = 0;
};

} // namespace oriel::transport
