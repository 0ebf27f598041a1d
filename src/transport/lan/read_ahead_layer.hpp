#pragma once

#include "transport/lan/stream_layer.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace oriel::transport {

// A stream layer whose reads give first the bytes that were put back into it, then what the next layer
// reads. The upgrade request is read before the WebSocket layer takes the connection, and the reads that
// bring it may bring the client's first frames too: those go back here, for the WebSocket layer to read.
// Writes go through unchanged. Used on one strand.
template <class NextLayer>
class ReadAheadLayer : public StreamLayer<NextLayer> {
public:
    using StreamLayer<NextLayer>::StreamLayer;

    // The bytes come before any that the next layer has not read yet.
    void putBack(boost::asio::const_buffer bytes) {
        ahead_.insert(0, static_cast<const char*>(bytes.data()), bytes.size());
    }

    template <class MutableBuffers, class ReadToken>
    auto async_read_some(const MutableBuffers& buffers, ReadToken&& token) {
        if (ahead_.empty()) {
            return this->next_layer().async_read_some(buffers, std::forward<ReadToken>(token));
        }
        return boost::asio::async_initiate<ReadToken, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& buffers) {
                const auto size = boost::asio::buffer_copy(buffers, boost::asio::buffer(ahead_));
                ahead_.erase(0, size);
                if (ahead_.empty()) {
                    ahead_.shrink_to_fit(); // read once, at the upgrade: its memory is not kept
                }
                // Never completes within the call, as a read of the socket would not.
                boost::asio::post(this->get_executor(),
                                  boost::asio::append(std::move(handler), boost::system::error_code{}, size));
            },
            token, buffers);
    }

private:
    std::string ahead_;
};

} // namespace oriel::transport
