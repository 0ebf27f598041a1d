#include "transport/lan/frame_write_layer.hpp"

#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

namespace asio = boost::asio;

// A stream that records what is written to it and takes only a few bytes at its `shortCall`-th write,
// as a socket whose buffer is full does.
class ShortWritingStream {
public:
    using executor_type = asio::any_io_executor;

    ShortWritingStream(executor_type executor, int shortCall)
        : executor_(std::move(executor))
        , shortCall_(shortCall) {}

    executor_type get_executor() { return executor_; }
    const std::string& written() const { return written_; }

    template <class ConstBuffers, class WriteToken>
    auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
        return asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& buffers) {
                auto size = asio::buffer_size(buffers);
                if (++calls_ == shortCall_) {
                    size = std::min<std::size_t>(size, 3);
                }
                std::string bytes(size, '\0');
                asio::buffer_copy(asio::buffer(bytes), buffers);
                written_ += bytes;
                asio::post(executor_, [handler = std::move(handler), size]() mutable {
                    std::move(handler)(boost::system::error_code{}, size);
                });
            },
            token, buffers);
    }

private:
    executor_type executor_;
    int shortCall_;
    int calls_ = 0;
    std::string written_;
};

// The WebSocket layer writes its frames (a pong) with asio::async_write, in as many writes as the socket
// needs: none of the connection's frames may come between them.
TEST(FrameWriteLayerTest, AFrameOfTheWebSocketLayerIsNeverCutByTheConnections) {
    asio::io_context context;
    FrameWriteLayer<ShortWritingStream> layer(context.get_executor(), 2);
    const std::string first = "[first batch]";
    const std::string pong = "[pong frame]";
    const std::string second = "[second batch]";
    int done = 0;
    layer.writeWhole(asio::buffer(first), [&](boost::system::error_code, std::size_t) { ++done; });
    asio::async_write(layer, asio::buffer(pong), [&](boost::system::error_code, std::size_t) { ++done; });
    layer.writeWhole(asio::buffer(second), [&](boost::system::error_code, std::size_t) { ++done; });
    context.run();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(layer.next_layer().written(), first + pong + second);
}

} // namespace
} // namespace oriel::transport
