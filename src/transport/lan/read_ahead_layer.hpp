#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace oriel::transport {

// A stream layer whose reads give first the bytes that were put back into it, then what the next layer
// reads. The upgrade request is read before the WebSocket layer takes the connection, and the reads that
// bring it may bring the client's first frames too: those go back here, for the WebSocket layer to read.
// Writes go through unchanged. Used on one strand.
template <class NextLayer>
class ReadAheadLayer {
public:
    using executor_type = typename NextLayer::executor_type;

    template <class... Arguments>
    explicit ReadAheadLayer(Arguments&&... arguments)
        : next_(std::forward<Arguments>(arguments)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    NextLayer& next_layer() noexcept { return next_; }
    const NextLayer& next_layer() const noexcept { return next_; }

    // The bytes come before any that the next layer has not read yet.
    void putBack(boost::asio::const_buffer bytes) {
        ahead_.insert(0, static_cast<const char*>(bytes.data()), bytes.size());
    }

    template <class MutableBuffers, class ReadToken>
    auto async_read_some(const MutableBuffers& buffers, ReadToken&& token) {
        if (ahead_.empty()) {
            return next_.async_read_some(buffers, std::forward<ReadToken>(token));
        }
        return boost::asio::async_initiate<ReadToken, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& buffers) {
                const auto size = boost::asio::buffer_copy(buffers, boost::asio::buffer(ahead_));
                ahead_.erase(0, size);
                if (ahead_.empty()) {
                    ahead_.shrink_to_fit(); // read once, at the upgrade: its memory is not kept
                }
                // Never completes within the call, as a read of the socket would not.
                boost::asio::post(get_executor(),
                                  boost::asio::append(std::move(handler), boost::system::error_code{}, size));
            },
            token, buffers);
    }

    template <class ConstBuffers, class WriteToken>
    auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
        return next_.async_write_some(buffers, std::forward<WriteToken>(token));
    }

private:
    NextLayer next_;
    std::string ahead_;
};

template <class NextLayer>
void teardown(boost::beast::role_type role, ReadAheadLayer<NextLayer>& stream,
              boost::system::error_code& error) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), error);
}

template <class NextLayer, class TeardownHandler>
void async_teardown(boost::beast::role_type role, ReadAheadLayer<NextLayer>& stream,
                    TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

} // namespace oriel::transport
