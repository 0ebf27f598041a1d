#pragma once

#include "transport/lan/stream_layer.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

namespace oriel::transport {

// A stream layer under the WebSocket layer through which the connection writes frames of its own beside
// the WebSocket layer's writes (its answer to the upgrade, pongs, the close): one write at a time, in the
// order they were asked for. The connection can thus send every message it has queued in one write.
// Used on one strand: every call is made there, and the handlers run there.
template <class NextLayer>
class FrameWriteLayer : public StreamLayer<NextLayer> {
public:
    using StreamLayer<NextLayer>::StreamLayer;

    // The WebSocket layer's writes. Each is written whole before another write starts: a frame of its
    // own (a pong, the close) is never cut by one of the connection's.
    template <class ConstBuffers, class WriteToken>
    auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
        return boost::asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& buffers) { writeWhole(buffers, std::move(handler)); },
            token, buffers);
    }

    // The connection's frames, written whole; the buffers must live until `handler` runs.
    template <class ConstBuffers, class Handler>
    void writeWhole(const ConstBuffers& buffers, Handler handler) {
        auto held = std::make_shared<Handler>(std::move(handler));
        enqueue([this, buffers, held] {
            boost::asio::async_write(this->next_layer(), buffers,
                                     [this, held](boost::system::error_code error, std::size_t size) {
                                         done();
                                         std::move (*held)(error, size);
                                     });
        });
    }

    // For a connection that is closed: the writes still waiting are dropped with their handlers, which
    // may hold the connection.
    void dropWaiting() { waiting_.clear(); }

private:
    void enqueue(std::function<void()> write) {
        if (writing_) {
            waiting_.push_back(std::move(write));
            return;
        }
        writing_ = true;
        write();
    }

    // A write ended: the next one starts before the ended one's handler runs, so that what that handler
    // asks for comes after what was already waiting.
    void done() {
        if (waiting_.empty()) {
            writing_ = false;
            return;
        }
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        next();
    }

    bool writing_ = false;
    std::deque<std::function<void()>> waiting_;
};

} // namespace oriel::transport
