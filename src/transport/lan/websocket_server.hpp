#pragma once

#include "hub/session_hub.hpp"
#include "protocol/messages/server_message.hpp"
#include "transport/lan/outbox.hpp"
#include "transport/lan/websocket_server_error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/uuid/random_generator.hpp>

namespace oriel::transport {

class BonjourAdvertiser;
class HubSubscription;
class Outbox;
class WebSocketConnection;

using ClientId = hub::ClientId;

// The companion's route over the local network: plain WebSocket (no TLS) on one TCP port, advertised
// over mDNS. Admits only upgrade requests that carry the pairing token as a bearer credential,
// subscribes each admitted client to the hub under a client id of its own, hands the hub every message
// that the client sends and sends the client every message that the hub addresses to it.
//
// All its state lives on one strand, where the listener, every connection and the callbacks run.
// Owned through a std::shared_ptr; connections and tasks reach it through weak references and do
// nothing once it is gone. A started server must be stopped before it is dropped.
class WebSocketServer : public std::enable_shared_from_this<WebSocketServer> {
public:
    // Told the number of ready clients, on the strand.
    using ClientCountCallback = std::function<void(int)>;
    // Told that the listener failed, on the strand.
    using ListenerFailedCallback = std::function<void(const WebSocketServerError&)>;

    static constexpr std::size_t maximumMessageSize = 16 * 1024 * 1024;
    // A client's footprint counts the messages it sent that the hub has not finished handling (each for
    // at least what a waiting request holds) and those waiting to be sent to it. A client whose footprint
    // would pass the bound is dropped: a phone that stopped reading while the agent streams, or that sends
    // faster than the hub handles, must not grow the bridge's memory without bound.
    static constexpr std::size_t defaultMaximumClientBytes = 64 * 1024 * 1024;
    // Connections still waiting for their upgrade past this many are closed as they come, so that
    // connections that never ask for it cannot take every descriptor of the bridge.
    static constexpr std::size_t maximumPendingConnections = 32;
    // The upgrade request must arrive within this time of the connection, and the answer go out
    // within as much again.
    static constexpr std::chrono::seconds upgradeTimeout{10};

    // Stores the settings; opens nothing. `executor` is the services' runtime; the server makes its
    // strand from it.
    static std::shared_ptr<WebSocketServer>
    create(const boost::asio::any_io_executor& executor, std::uint16_t port, std::string token,
           std::string hostName, std::optional<std::string> lanHost, std::shared_ptr<hub::SessionHub> hub,
           ClientCountCallback onClientCountChanged = {}, ListenerFailedCallback onListenerFailed = {},
           std::size_t maximumClientBytes = defaultMaximumClientBytes);

    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;
    ~WebSocketServer();

    // Opens the listening socket on the caller's thread, then binds and listens on the strand and
    // advertises the service; returns without waiting for that. Throws WebSocketServerError for port 0
    // (the pairing link and the advertisement carry the port, so it must be a fixed one: "Invalid port
    // 0") and when no socket can be opened. A port that cannot be bound (one in use) is reported to
    // `onListenerFailed`. Called once.
    void start();

    // Closes the listener and every connection (without telling the hub), withdraws the advertisement,
    // reports 0 clients, and returns once all this is done. Blocks the caller: never call it from the
    // strand.
    void stop();

    // Queues a message for a client; dropped when the client has no connection any more.
    void send(protocol::ServerMessage message, ClientId clientId);

    // Queues the removal of a client: its connection is closed and the hub unsubscribes it.
    void removeClient(ClientId clientId);

    // The upgrade check: the first "authorization" header (any letter case) must be "Bearer " followed
    // by exactly `token`. Writes the refusal's line to standard error.
    static bool authorize(const boost::beast::http::fields& headers, std::string_view token);

    // Whether the two texts are equal and not empty, in a time that depends only on their lengths.
    static bool constantTimeEquals(std::string_view presented, std::string_view expected);

private:
    friend class WebSocketConnection;

    // A connection, ready or not, and its subscription at the hub.
    struct Client {
        std::shared_ptr<WebSocketConnection> connection;
        std::shared_ptr<HubSubscription> subscription;
    };

    WebSocketServer(const boost::asio::any_io_executor& executor, std::uint16_t port, std::string token,
                    std::string hostName, std::optional<std::string> lanHost,
                    std::shared_ptr<hub::SessionHub> hub, ClientCountCallback onClientCountChanged,
                    ListenerFailedCallback onListenerFailed, std::size_t maximumClientBytes);

    void listen();
    static boost::asio::awaitable<void> acceptConnections(std::weak_ptr<WebSocketServer> server);
    void accept(boost::asio::ip::tcp::socket socket);
    boost::asio::awaitable<void> stopOnStrand();

    // What connections report, on the strand.
    void connectionReady(const ClientId& clientId);
    void connectionFailed(const ClientId& clientId, std::string_view description);
    void connectionRefused(const ClientId& clientId);
    void messageReceived(const ClientId& clientId, std::string_view bytes);
    void closeReceived(const ClientId& clientId);
    void receiveFailed(const ClientId& clientId, std::string_view description);
    void sendFailed(const ClientId& clientId, std::string_view description);

    void sendOnStrand(const protocol::ServerMessage& message, const ClientId& clientId);
    // The hub's messages, one message to one or more clients at a time.
    void deliverOnStrand(const std::vector<Outbox::Delivery>& deliveries);
    // Queues the text for the client, or drops the client when it would pass its bound.
    void sendText(const ClientId& clientId, Client& client, const std::shared_ptr<const std::string>& text);
    // The bytes the client may still add to its footprint.
    std::size_t allowance(const Client& client) const;
    // Drops a client whose footprint would pass its bound, with a line that says why.
    void dropPastBound(const ClientId& clientId, const Client& client);
    void removeOnStrand(const ClientId& clientId);
    void reportClientCount();

    boost::asio::any_io_executor executor_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    const std::uint16_t port_;
    const std::string token_;
    const std::string hostName_;
    const std::optional<std::string> lanHost_;
    const std::shared_ptr<hub::SessionHub> hub_;
    const ClientCountCallback onClientCountChanged_;
    const ListenerFailedCallback onListenerFailed_;
    const std::size_t maximumClientBytes_;

    std::shared_ptr<Outbox> outbox_;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
    std::shared_ptr<BonjourAdvertiser> advertiser_;
    std::map<ClientId, Client> connections_;
    std::set<ClientId> readyClientIds_;
    boost::uuids::random_generator makeClientId_;
};

} // namespace oriel::transport
