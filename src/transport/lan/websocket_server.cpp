/*
 * Runs the local-network WebSocket listener on one strand and pairs each accepted connection with
 * a hub subscription under a fresh random client id. create builds the server and its outbox;
 * start opens the socket and posts listen, which binds, advertises and spawns the accept loop;
 * stop blocks until stopOnStrand has closed everything. connections_ holds every connection,
 * upgraded or not, and readyClientIds_ only the upgraded ones, so their difference is the pending
 * count and the smaller set's size is the reported client count. Received text is charged against
 * a per-client byte bound, decoded and handed to the subscription, and outgoing text is charged
 * against the same bound before the connection queues it.
 */
#include "transport/lan/websocket_server.hpp"

#include "platform/log_line.hpp"
#include "platform/unique_fd.hpp"
#include "protocol/codec/companion_codec.hpp"
#include "protocol/companion_constants.hpp"
#include "transport/lan/bonjour_advertiser.hpp"
#include "transport/lan/hub_subscription.hpp"
#include "transport/lan/websocket_connection.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace oriel::transport {

namespace asio = boost::asio;
using asio::ip::tcp;
using protocol::ServerMessage;

namespace {

// How log lines show a client: the first 8 characters of its id, upper-case.
std::string shortId(const ClientId& clientId) {
    // to_string gives the 36-character hyphenated form, so the first 8 characters are its first
    // hex group; the cast to unsigned char keeps toupper defined for every char value.
    auto text = boost::uuids::to_string(clientId).substr(0, 8);
    for (auto& character : text) {
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    }
    return text;
}

// Errors of one connection that the listener reports: the next one may well succeed.
bool isConnectionError(const boost::system::error_code& error) {
    // EPROTO and EPERM have no named asio error here, so they are compared by raw value; any other
    // error that is not a resource shortage ends the accept loop.
    return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
           error.value() == EPROTO || error.value() == EPERM;
}

// The process is out of descriptors or memory for a moment: accepting goes on after a pause, rather
// than spinning or giving up.
bool isResourceShortage(const boost::system::error_code& error) {
    // ENFILE is the system-wide table being full, beside no_descriptors for the process's own
    // limit; the accept loop checks these before the connection errors.
    return error == asio::error::no_descriptors || error.value() == ENFILE ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

// The pause acceptConnections takes after a resource shortage; it then retries without counting
// attempts.
constexpr auto acceptRetryDelay = std::chrono::milliseconds(100);

// What a request waiting at the hub holds at least, beside its text: its tasks and its places in line.
constexpr std::size_t requestFootprint = 4096;

} // namespace

std::shared_ptr<WebSocketServer>
WebSocketServer::create(const asio::any_io_executor& executor, std::uint16_t port, std::string token,
                        std::string hostName, std::optional<std::string> lanHost,
                        std::shared_ptr<hub::SessionHub> hub, ClientCountCallback onClientCountChanged,
                        ListenerFailedCallback onListenerFailed, std::size_t maximumClientBytes) {
    // The constructor is private, so make_shared cannot reach it and the pointer is built with
    // new. The outbox is made only once the shared_ptr exists, because its callback needs a weak
    // reference to the server, which weak_from_this cannot give inside the constructor; holding it
    // weakly also keeps the server's own outbox from keeping the server alive.
    auto server = std::shared_ptr<WebSocketServer>(new WebSocketServer(
        executor, port, std::move(token), std::move(hostName), std::move(lanHost), std::move(hub),
        std::move(onClientCountChanged), std::move(onListenerFailed), maximumClientBytes));
    server->outbox_ = std::make_shared<Outbox>(
        server->strand_, [weak = std::weak_ptr(server)](const std::vector<Outbox::Delivery>& deliveries) {
            if (const auto self = weak.lock()) {
                self->deliverOnStrand(deliveries);
            }
        });
    return server;
}

// Only stores the settings and makes the strand; outbox_, acceptor_ and advertiser_ stay empty
// until create and start fill them.
WebSocketServer::WebSocketServer(const asio::any_io_executor& executor, std::uint16_t port, std::string token,
                                 std::string hostName, std::optional<std::string> lanHost,
                                 std::shared_ptr<hub::SessionHub> hub,
                                 ClientCountCallback onClientCountChanged,
                                 ListenerFailedCallback onListenerFailed, std::size_t maximumClientBytes)
    : executor_(executor)
    , strand_(asio::make_strand(executor))
    , port_(port)
    , token_(std::move(token))
    , hostName_(std::move(hostName))
    , lanHost_(std::move(lanHost))
    , hub_(std::move(hub))
    , onClientCountChanged_(std::move(onClientCountChanged))
    , onListenerFailed_(std::move(onListenerFailed))
    , maximumClientBytes_(maximumClientBytes) {}

WebSocketServer::~WebSocketServer() = default;

// Listener.

void WebSocketServer::start() {
    // Port 0 is refused before any socket is opened, so nothing needs closing on this throw.
    if (port_ == 0) {
        throw WebSocketServerError::invalidPort(port_);
    }
    // Both address families on one socket when the system has IPv6, else IPv4 alone.
    tcp::acceptor acceptor(strand_);
    boost::system::error_code error;
    // IPv6 first; if opening it or turning off v6_only fails, the half-made socket is closed and
    // IPv4 tried, and the error is cleared so the IPv6 failure cannot mask an IPv4 success.
    acceptor.open(tcp::v6(), error);
    if (!error) {
        acceptor.set_option(asio::ip::v6_only(false), error);
    }
    if (error) {
        boost::system::error_code closed;
        acceptor.close(closed);
        error.clear();
        acceptor.open(tcp::v4(), error);
    }
    if (!error) {
        // Close-on-exec keeps child processes from inheriting the listener; reuse_address lets a
        // restarted server bind the port while old connections on it linger in TIME_WAIT.
        platform::setCloseOnExec(acceptor.native_handle());
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (error) {
        throw WebSocketServerError::listening(port_, error);
    }
    // The acceptor is kept only once opening and both options have succeeded, so a throw above
    // leaves acceptor_ empty.
    acceptor_.emplace(std::move(acceptor));
    // The advertiser is made here but started in listen only after bind and listen succeed.
    advertiser_ = BonjourAdvertiser::create(executor_);
    // Held weakly: a server dropped before the strand runs this task never binds.
    asio::post(strand_, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->listen();
        }
    });
}

void WebSocketServer::listen() {
    if (!acceptor_) {
        return; // stopped meanwhile
    }
    auto& acceptor = *acceptor_;
    // Binds the wildcard address of the family actually opened; with v6_only off, the IPv6
    // wildcard also takes IPv4 connections.
    const auto address = acceptor.local_endpoint().protocol() == tcp::v6()
                             ? asio::ip::address(asio::ip::address_v6::any())
                             : asio::ip::address(asio::ip::address_v4::any());
    boost::system::error_code error;
    acceptor.bind({address, port_}, error);
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        // The listener stays as it is until the application stops the server.
        const auto failure = WebSocketServerError::listening(port_, error);
        platform::logError() << "[Bridge] Listener failed: " << failure.what();
        // The callback is optional; when it is empty the log line above is the only report.
        if (onListenerFailed_) {
            onListenerFailed_(failure);
        }
        return;
    }
    // Read back after bind; port_ is never 0 here, so this equals port_, the value the TXT record
    // also carries.
    const auto port = acceptor.local_endpoint().port();
    platform::logOutput() << "[Bridge] WebSocket listening on port " << port
                          << " (Bonjour: " << protocol::CompanionConstants::serviceType << ")";
    advertiser_->start(hostName_, port, companionTxtRecord(port_, hostName_, lanHost_));
    // The loop receives only a weak reference, so it does not keep the server alive.
    asio::co_spawn(strand_, acceptConnections(weak_from_this()), asio::detached);
}

asio::awaitable<void> WebSocketServer::acceptConnections(std::weak_ptr<WebSocketServer> server) {
    for (;;) {
        tcp::acceptor* acceptor = nullptr;
        asio::any_io_executor executor;
        // The server is locked afresh for each accept, and only a raw acceptor pointer and the
        // strand are kept across the wait; a missing server or acceptor, as after stop, ends the
        // loop.
        if (const auto self = server.lock(); self && self->acceptor_) {
            acceptor = &*self->acceptor_;
            executor = self->strand_;
        } else {
            co_return;
        }
        // The server is held weakly while waiting: dropping it closes the acceptor, which ends this.
        auto [error, socket] = co_await acceptor->async_accept(executor, asio::as_tuple(asio::use_awaitable));
        // stopOnStrand closes the acceptor, which ends a waiting accept with operation_aborted.
        if (error == asio::error::operation_aborted) {
            co_return;
        }
        // A shortage waits acceptRetryDelay (100 ms) and retries, the top of the loop checking the
        // server again.
        if (isResourceShortage(error)) {
            asio::steady_timer pause(executor, acceptRetryDelay);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Locked again because the server may have stopped during the wait; a socket accepted just
        // then is dropped with it.
        const auto self = server.lock();
        if (!self || !self->acceptor_) {
            co_return;
        }
        // A successful accept is handed over; a connection error is skipped and the loop goes on;
        // any other error is reported once and ends accepting, the listener staying open until
        // stop.
        if (!error) {
            self->accept(std::move(socket));
        } else if (!isConnectionError(error)) {
            const auto failure = WebSocketServerError::listening(self->port_, error);
            platform::logError() << "[Bridge] Listener failed: " << failure.what();
            if (self->onListenerFailed_) {
                self->onListenerFailed_(failure);
            }
            co_return;
        }
    }
}

void WebSocketServer::accept(tcp::socket socket) {
    // The accepted socket gets close-on-exec too, like the listener.
    platform::setCloseOnExec(socket.native_handle());
    // Every ready connection is in both collections; the others have not been upgraded yet.
    if (connections_.size() - readyClientIds_.size() >= maximumPendingConnections) {
        boost::system::error_code ignored;
        socket.close(ignored);
        return;
    }
    // The same id keys connections_, the subscription and the log lines through shortId.
    const ClientId clientId = makeClientId_();
    auto connection =
        std::make_shared<WebSocketConnection>(std::move(socket), clientId, token_, weak_from_this());
    // The hub's messages come back to this client through the server's outbox, the snapshot through
    // the server, held weakly.
    auto subscription = std::make_shared<HubSubscription>(
        strand_, hub_, clientId, outbox_,
        [server = weak_from_this(), clientId](const ServerMessage& message) {
            if (const auto self = server.lock()) {
                self->sendOnStrand(message, clientId);
            }
        });
    // Registered before the connection starts, so every callback it makes on the strand finds it
    // in connections_.
    connections_.emplace(clientId, Client{connection, std::move(subscription)});
    connection->start();
}

void WebSocketServer::stop() {
    if (strand_.running_in_this_thread()) {
        // stop waits on a future that only the strand can fulfil, so calling it from the strand
        // would never return.
        throw std::logic_error("WebSocketServer::stop would wait for its own strand");
    }
    // use_future carries any exception from stopOnStrand out of get().
    asio::co_spawn(
        strand_, [self = shared_from_this()] { return self->stopOnStrand(); }, asio::use_future)
        .get();
}

asio::awaitable<void> WebSocketServer::stopOnStrand() {
    // Closing the acceptor ends the accept loop; each connection is then cancelled and both
    // collections emptied without unsubscribing at the hub, unlike removeOnStrand.
    if (acceptor_) {
        boost::system::error_code ignored;
        acceptor_->close(ignored);
        acceptor_.reset();
    }
    for (auto& [clientId, client] : connections_) {
        client.connection->cancel();
    }
    connections_.clear();
    readyClientIds_.clear();
    // Reports 0, since readyClientIds_ was just cleared.
    reportClientCount();
    // exchange leaves advertiser_ null, so a second stop skips the withdrawal.
    if (const auto advertiser = std::exchange(advertiser_, nullptr)) {
        co_await advertiser->stop();
    }
}

// Connections.

void WebSocketServer::connectionReady(const ClientId& clientId) {
    // An id already removed, by a failure or removeClient, is ignored.
    const auto found = connections_.find(clientId);
    if (found == connections_.end()) {
        return;
    }
    // Marked ready and counted before subscribing, so the count and the connect line come before
    // anything the hub sends.
    readyClientIds_.insert(clientId);
    platform::logOutput() << "[Bridge] iOS client connected (" << shortId(clientId) << ")";
    reportClientCount();
    found->second.subscription->subscribe();
}

void WebSocketServer::connectionFailed(const ClientId& clientId, std::string_view description) {
    platform::logError() << "[Bridge] Client " << shortId(clientId) << " failed: " << description;
    // A failure, unlike a refusal, goes through removeOnStrand, which also unsubscribes the client
    // at the hub.
    removeOnStrand(clientId);
}

// Only erases: the id was never in readyClientIds_, so the count is unchanged and no report is
// made.
void WebSocketServer::connectionRefused(const ClientId& clientId) {
    // Refused at the upgrade: it never was a client, and the refusal has had its line.
    connections_.erase(clientId);
}

void WebSocketServer::messageReceived(const ClientId& clientId, std::string_view bytes) {
    // Empty messages are ignored without being charged.
    if (bytes.empty()) {
        return;
    }
    const auto found = connections_.find(clientId);
    if (found == connections_.end()) {
        return;
    }
    // A request waiting at the hub holds more than its text: however short, it counts for some.
    const auto counted = std::max(bytes.size(), requestFootprint);
    if (counted > allowance(found->second)) {
        dropPastBound(clientId, found->second);
        return;
    }
    // A decoder is made for each message; a text that does not decode gets an Error reply passed
    // the same count, and the client stays connected.
    auto decoded = protocol::CompanionCodec::makeDecoder().decode<protocol::ClientMessage>(bytes);
    if (!decoded) {
        found->second.subscription->reply(
            ServerMessage::Error{"Message JSON invalide : " + protocol::describe(decoded.error())}, counted);
        return;
    }
    // The decoded message and its count go to the subscription, whose unhandledBytes feeds
    // allowance.
    found->second.subscription->handle(std::move(decoded).value(), counted);
}

// A close frame removes the client like a failure, but with no error line.
void WebSocketServer::closeReceived(const ClientId& clientId) {
    removeOnStrand(clientId);
}

void WebSocketServer::receiveFailed(const ClientId& clientId, std::string_view description) {
    platform::logError() << "[Bridge] Receive error (" << shortId(clientId) << "): " << description;
    removeOnStrand(clientId);
}

void WebSocketServer::sendFailed(const ClientId& clientId, std::string_view description) {
    platform::logError() << "[Bridge] Send error (" << shortId(clientId) << "): " << description;
    removeOnStrand(clientId);
}

// Sending and removing.

void WebSocketServer::send(ServerMessage message, ClientId clientId) {
    // Posted so that callers off the strand may use it; the message is moved into the task and the
    // server held weakly.
    asio::post(strand_, [weak = weak_from_this(), message = std::move(message), clientId] {
        if (const auto self = weak.lock()) {
            self->sendOnStrand(message, clientId);
        }
    });
}

void WebSocketServer::sendOnStrand(const ServerMessage& message, const ClientId& clientId) {
    // A client gone meanwhile simply loses the message.
    const auto found = connections_.find(clientId);
    if (found == connections_.end()) {
        return;
    }
    // A direct message is encoded for its one client; hub deliveries arrive already encoded.
    sendText(clientId, found->second,
             std::make_shared<const std::string>(protocol::CompanionCodec::makeEncoder().encode(message)));
}

void WebSocketServer::deliverOnStrand(const std::vector<Outbox::Delivery>& deliveries) {
    for (const auto& delivery : deliveries) {
        // Deliveries to clients removed meanwhile are skipped.
        const auto found = connections_.find(delivery.clientId);
        if (found != connections_.end()) {
            // Encoded at the first client, shared by the others.
            sendText(delivery.clientId, found->second, delivery.message->text());
        }
    }
}

void WebSocketServer::sendText(const ClientId& clientId, Client& client,
                               const std::shared_ptr<const std::string>& text) {
    // Each client counts the bytes it holds, shared or not.
    if (text->size() > allowance(client)) {
        // Passing the bound drops the whole client, not only this text.
        dropPastBound(clientId, client);
        return;
    }
    client.connection->send(text);
}

void WebSocketServer::dropPastBound(const ClientId& clientId, const Client& client) {
    // Told by what holds the most: what waits to be sent, or what waits to be handled.
    const auto bound = maximumClientBytes_ / (1024 * 1024);
    // A tie is reported as the client having stopped reading.
    if (client.connection->unsentBytes() >= client.subscription->unhandledBytes()) {
        platform::logError() << "[Bridge] Client " << shortId(clientId) << " stopped reading: more than "
                             << bound << " MiB waiting to be sent, disconnecting";
    } else {
        platform::logError() << "[Bridge] Client " << shortId(clientId)
                             << " sends faster than it is handled: more than " << bound
                             << " MiB received and not yet handled, disconnecting";
    }
    removeOnStrand(clientId);
}

std::size_t WebSocketServer::allowance(const Client& client) const {
    const auto footprint = client.subscription->unhandledBytes() + client.connection->unsentBytes();
    // Clamped to 0 so the unsigned subtraction cannot wrap. Example: bound 64 MiB and 60 MiB held
    // give 4 MiB; a 5 MiB text then drops the client.
    return footprint < maximumClientBytes_ ? maximumClientBytes_ - footprint : 0;
}

void WebSocketServer::removeClient(ClientId clientId) {
    // Posted and weakly held like send, so it may be called off the strand.
    asio::post(strand_, [weak = weak_from_this(), clientId] {
        if (const auto self = weak.lock()) {
            self->removeOnStrand(clientId);
        }
    });
}

void WebSocketServer::removeOnStrand(const ClientId& clientId) {
    // Erased from the ready set first, so the count reported below already leaves this client out.
    readyClientIds_.erase(clientId);
    const auto found = connections_.find(clientId);
    if (found == connections_.end()) {
        // No connection (any more) under that id: the hub is told anyway, which costs it nothing.
        spawnUnsubscribe(strand_, hub_, clientId);
        return;
    }
    // Moved out before the erase so the connection and subscription live through the calls below.
    const auto client = std::move(found->second);
    connections_.erase(found);
    // The connection is cancelled before the count is reported and the hub told.
    client.connection->cancel();
    platform::logOutput() << "[Bridge] iOS client disconnected (" << shortId(clientId) << ")";
    reportClientCount();
    client.subscription->unsubscribe();
}

void WebSocketServer::reportClientCount() {
    if (onClientCountChanged_) {
        // Only upgraded clients are counted; pending connections never appear in this number.
        onClientCountChanged_(static_cast<int>(readyClientIds_.size()));
    }
}

} // namespace oriel::transport
