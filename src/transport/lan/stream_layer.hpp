#pragma once

#include <concepts>
#include <utility>

#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace oriel::transport {

// What every stream layer under the WebSocket layer shares: it owns the next layer, runs on its
// executor, and hands reads and writes through; a layer hides the operation it changes. Its teardown is
// the next layer's.
template <class NextLayer>
class StreamLayer {
public:
    using executor_type = typename NextLayer::executor_type;
    using next_layer_type = NextLayer;

    template <class... Arguments>
    explicit StreamLayer(Arguments&&... arguments)
        : next_(std::forward<Arguments>(arguments)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    NextLayer& next_layer() noexcept { return next_; }
    const NextLayer& next_layer() const noexcept { return next_; }

    template <class MutableBuffers, class ReadToken>
    auto async_read_some(const MutableBuffers& buffers, ReadToken&& token) {
        return next_.async_read_some(buffers, std::forward<ReadToken>(token));
    }

    template <class ConstBuffers, class WriteToken>
    auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
        return next_.async_write_some(buffers, std::forward<WriteToken>(token));
    }

private:
    NextLayer next_;
};

// A layer built on StreamLayer. Its teardown must win over the WebSocket layer's own template, which
// refuses any stream type it does not know: the constraint makes it the better match.
template <class Layer>
concept StreamLayerType = std::derived_from<Layer, StreamLayer<typename Layer::next_layer_type>>;

template <StreamLayerType Layer>
void teardown(boost::beast::role_type role, Layer& stream, boost::system::error_code& error) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), error);
}

template <StreamLayerType Layer, class TeardownHandler>
void async_teardown(boost::beast::role_type role, Layer& stream, TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

} // namespace oriel::transport
