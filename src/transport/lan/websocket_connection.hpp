#pragma once

#include "hub/session_hub.hpp"
#include "transport/lan/frame_write_layer.hpp"
#include "transport/lan/read_ahead_layer.hpp"
#include "transport/lan/upgrade_answer_filter.hpp"
#include "transport/lan/websocket_frame.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace oriel::transport {

class WebSocketServer;

// One accepted TCP connection of the WebSocket server: its upgrade, checked against the pairing token,
// then the messages that it receives and the queue of those that it sends: one write at a time, each
// carrying every message queued when it starts. All its work runs on the server's strand, where it
// reports to the server through a weak reference. Owned through a std::shared_ptr, by the server and by
// its own operations.
class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
public:
    WebSocketConnection(boost::asio::ip::tcp::socket socket, hub::ClientId clientId, std::string token,
                        std::weak_ptr<WebSocketServer> server);

    // Sets the TCP options and starts the upgrade; the receiving follows it.
    void start();

    // Queues one text message, sent once the upgrade is done; the bytes may be shared with other
    // connections' queues.
    void send(std::shared_ptr<const std::string> text);

    // The bytes of the messages queued and not yet sent, the one being written included.
    std::size_t unsentBytes() const { return unsentBytes_; }

    // Closes the socket at once; the connection reports nothing more.
    void cancel();

private:
    boost::asio::awaitable<void> run();
    boost::asio::awaitable<bool> upgrade();
    boost::asio::awaitable<void> refuse(unsigned httpVersion);
    boost::asio::awaitable<void> receive();
    // Writes what the queue holds, and from that write's end what came meanwhile, until it is empty.
    void startWriting();
    void written(const boost::system::error_code& error);

    // Nothing more may be written: the connection was cancelled, or the WebSocket layer has begun its
    // close (answering the client's, or failing the connection for a protocol error), and no frame may
    // follow the close frame.
    bool closing() const;

    using Stream = FrameWriteLayer<UpgradeAnswerFilter<ReadAheadLayer<boost::beast::tcp_stream>>>;
    void fail(std::string_view description);

    boost::beast::websocket::stream<Stream> ws_;
    hub::ClientId clientId_;
    std::string token_;
    std::weak_ptr<WebSocketServer> server_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> outgoing_;
    std::size_t unsentBytes_ = 0; // of outgoing_, the messages being written included
    // The write under way: how many of the queue's first messages it carries, their frames' heads and
    // the buffers it writes.
    std::size_t writtenMessages_ = 0;
    std::vector<TextFrameHeader> headers_;
    std::vector<boost::asio::const_buffer> buffers_;
    bool ready_ = false;
    bool writing_ = false;
    bool cancelled_ = false;
};

} // namespace oriel::transport
