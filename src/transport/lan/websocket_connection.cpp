/*
 * Runs one companion connection. start spawns run, which reads the HTTP upgrade under a deadline
 * and refuses it when the bearer token does not match. Otherwise it hands the upgrade to the
 * WebSocket layer, then reads messages until a close or an error. Outgoing text waits in
 * outgoing_; startWriting and written build the frame heads here and write head and payload
 * buffers to the layer under the WebSocket stream. cancelled_, ready_ and writing_ gate each step,
 * since cancel may come while any await is suspended, and reports reach the server only while its
 * weak reference still locks.
 */
#include "transport/lan/websocket_connection.hpp"

#include "transport/lan/tcp_options.hpp"
#include "transport/lan/websocket_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace oriel::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Completion token that yields the error in a tuple instead of throwing, so each await checks it
// in place.
constexpr auto noError = asio::as_tuple(asio::use_awaitable);

// What one write may carry at most, past its first message.
constexpr std::size_t maximumMessagesPerWrite = 256;
constexpr std::size_t maximumBytesPerWrite = 4 * 1024 * 1024;

} // namespace

WebSocketConnection::WebSocketConnection(asio::ip::tcp::socket socket, hub::ClientId clientId,
                                         std::string token, std::weak_ptr<WebSocketServer> server)
    : ws_(std::move(socket))
    , clientId_(clientId)
    , token_(std::move(token))
    , server_(std::move(server)) {}

void WebSocketConnection::start() {
    configureCompanionSocket(beast::get_lowest_layer(ws_).socket());
    // The coroutine holds a shared_ptr to this, so the connection lives until run ends even if the
    // server drops its own.
    asio::co_spawn(
        ws_.get_executor(), [self = shared_from_this()] { return self->run(); }, asio::detached);
}

void WebSocketConnection::send(std::shared_ptr<const std::string> text) {
    if (closing()) {
        return; // dropped like any message to a client that is gone
    }
    // A message counts from the moment it is queued, even before the upgrade, until the write
    // carrying it completes.
    unsentBytes_ += text->size();
    outgoing_.push_back(std::move(text));
    // Does nothing before the upgrade or while a write is under way; upgrade or written calls it
    // again later.
    startWriting();
}

void WebSocketConnection::cancel() {
    cancelled_ = true;
    // Closing the socket makes pending reads and writes complete with an error. cancelled_ is set
    // first, so each resumed step stops without reporting.
    beast::get_lowest_layer(ws_).close();
    ws_.next_layer().dropWaiting();
    // A write under way may still read its buffers until it ends.
    if (!writing_) {
        outgoing_.clear();
    }
    // The count is zeroed even when the queue is kept; written clears that queue once the write
    // ends.
    unsentBytes_ = 0;
}

asio::awaitable<void> WebSocketConnection::run() {
    const bool upgraded = co_await upgrade();
    if (upgraded) {
        co_await receive();
    }
}

asio::awaitable<bool> WebSocketConnection::upgrade() {
    auto& stream = beast::get_lowest_layer(ws_);
    // The deadline covers only reading the request head; it is lifted before the handshake, which
    // has its own timeout.
    stream.expires_after(WebSocketServer::upgradeTimeout);
    http::request_parser<http::empty_body> parser;
    // The read may pull bytes past the request head into buffer_; they are put back for the
    // WebSocket layer below.
    const auto [readError, readSize] = co_await http::async_read(stream, buffer_, parser, noError);
    if (readError) {
        fail(readError.message());
        co_return false;
    }
    // cancel may have run while the read was suspended.
    if (cancelled_) {
        co_return false;
    }
    auto request = parser.release();
    // A request that is no upgrade at all is answered (and the connection failed) by the WebSocket
    // layer below.
    if (websocket::is_upgrade(request) && !WebSocketServer::authorize(request, token_)) {
        co_await refuse(request.version());
        co_return false;
    }

    stream.expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = WebSocketServer::upgradeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none(); // TCP keepalive finds a vanished peer
    // No pings either: liveness is left to the TCP keepalive set in start.
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    // A larger incoming message ends the read with an error, which receive reports through
    // receiveFailed.
    ws_.read_message_max(WebSocketServer::maximumMessageSize);
    ws_.auto_fragment(false);
    // What came behind the request in its reads (a client may send its first message at once) is the
    // WebSocket layer's.
    ws_.next_layer().next_layer().next_layer().putBack(buffer_.cdata());
    // putBack copied the bytes into the read-ahead layer, so this buffer can be emptied.
    buffer_.clear();
    // The answer carries no header beyond the upgrade's own.
    ws_.next_layer().next_layer().filterNextWrite();
    const auto [acceptError] = co_await ws_.async_accept(request, noError);
    if (acceptError) {
        fail(acceptError.message());
        co_return false;
    }
    if (cancelled_) {
        co_return false;
    }
    // From here queued messages may be written; startWriting sends what was queued during the
    // upgrade.
    ready_ = true;
    if (const auto server = server_.lock()) {
        server->connectionReady(clientId_);
    }
    startWriting();
    // False if the connection was cancelled during the calls above, so receive is never entered.
    co_return !cancelled_;
}

// Refusing answers with a bare status and closes; the client learns nothing more.
asio::awaitable<void> WebSocketConnection::refuse(unsigned httpVersion) {
    http::response<http::empty_body> response{http::status::forbidden, httpVersion};
    response.keep_alive(false);
    response.prepare_payload();
    auto& stream = beast::get_lowest_layer(ws_);
    co_await http::async_write(stream, response, noError);
    if (cancelled_) {
        co_return;
    }
    // Set before closing, so fail stays silent for what the close causes; connectionRefused is the
    // only report.
    cancelled_ = true;
    stream.close();
    if (const auto server = server_.lock()) {
        server->connectionRefused(clientId_);
    }
}

asio::awaitable<void> WebSocketConnection::receive() {
    for (;;) {
        // The view given to messageReceived points into buffer_, so it is valid only until this
        // clear.
        buffer_.clear();
        const auto [error, size] = co_await ws_.async_read(buffer_, noError);
        // Checked before the error: a cancelled connection reports nothing, whatever the read
        // ended with.
        if (cancelled_) {
            co_return;
        }
        const auto server = server_.lock();
        if (!server) {
            co_return;
        }
        // The client's close frame, which the WebSocket layer answers itself.
        if (error == websocket::error::closed) {
            server->closeReceived(clientId_);
            co_return;
        }
        if (error) {
            server->receiveFailed(clientId_, error.message());
            co_return;
        }
        // Text and binary messages alike.
        const auto data = buffer_.cdata();
        server->messageReceived(clientId_,
                                std::string_view(static_cast<const char*>(data.data()), data.size()));
        // messageReceived may cancel this connection, and the loop must not read again after that.
        if (cancelled_) {
            co_return;
        }
    }
}

bool WebSocketConnection::closing() const {
    // The stream reads as closed until the handshake is done, so without ready_ a message sent
    // during the upgrade would be dropped.
    return cancelled_ || (ready_ && !ws_.is_open());
}

void WebSocketConnection::startWriting() {
    if (writing_ || !ready_ || outgoing_.empty()) {
        return;
    }
    if (closing()) {
        // What is still queued will never be sent.
        outgoing_.clear();
        unsentBytes_ = 0;
        return;
    }
    writing_ = true;
    // One write for all that is queued, within a bound that keeps a write's buffers few.
    writtenMessages_ = 0;
    headers_.clear();
    buffers_.clear();
    std::size_t bytes = 0;
    // The byte bound is checked before each message is added, so a write can pass 4 MiB. With 3
    // MiB messages, two go into one 6 MiB write and the third waits. The first message is always
    // taken, and 300 small messages go out as 256, then 44.
    while (writtenMessages_ < outgoing_.size() && writtenMessages_ < maximumMessagesPerWrite &&
           (writtenMessages_ == 0 || bytes < maximumBytesPerWrite)) {
        const auto& text = *outgoing_[writtenMessages_++];
        // The heads stay in headers_ because buffers_ points into them until the write ends.
        headers_.push_back(textFrameHeader(text.size()));
        bytes += text.size();
    }
    for (std::size_t index = 0; index < writtenMessages_; ++index) {
        buffers_.emplace_back(headers_[index].bytes.data(), headers_[index].size);
        // Payloads are referenced, not copied, so outgoing_ must hold them until written runs.
        buffers_.push_back(asio::buffer(*outgoing_[index]));
    }
    // The frames are already complete, so they are written under the WebSocket layer; the
    // callback's shared_ptr keeps this alive.
    ws_.next_layer().writeWhole(buffers_, [self = shared_from_this()](const boost::system::error_code& error,
                                                                      std::size_t) { self->written(error); });
}

void WebSocketConnection::written(const boost::system::error_code& error) {
    writing_ = false;
    // After cancel the write no longer reads the buffers, so the queue can be dropped now.
    if (cancelled_) {
        outgoing_.clear();
        return;
    }
    if (error) {
        if (const auto server = server_.lock()) {
            server->sendFailed(clientId_, error.message());
        }
        return;
    }
    // Only the messages this write carried leave the queue; those queued meanwhile go in the next
    // write.
    for (std::size_t index = 0; index < writtenMessages_; ++index) {
        unsentBytes_ -= outgoing_.front()->size();
        outgoing_.pop_front();
    }
    startWriting();
}

void WebSocketConnection::fail(std::string_view description) {
    // After cancel, failures caused by the closed socket go unreported.
    if (cancelled_) {
        return;
    }
    if (const auto server = server_.lock()) {
        server->connectionFailed(clientId_, description);
    }
}

} // namespace oriel::transport
