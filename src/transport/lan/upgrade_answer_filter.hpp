#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace oriel::transport {

// A stream layer that hands everything through unchanged but for the one write it is told of: from the
// WebSocket layer's answer to an upgrade it drops the "Server" field, which the layer always adds and
// which would tell the network the library and its version.
template <class NextLayer>
class UpgradeAnswerFilter {
public:
    using executor_type = typename NextLayer::executor_type;

    template <class... Arguments>
    explicit UpgradeAnswerFilter(Arguments&&... arguments)
        : next_(std::forward<Arguments>(arguments)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    NextLayer& next_layer() noexcept { return next_; }
    const NextLayer& next_layer() const noexcept { return next_; }

    // The next write is the answer to the upgrade.
    void filterNextWrite() { filterNextWrite_ = true; }

    template <class MutableBuffers, class ReadToken>
    auto async_read_some(const MutableBuffers& buffers, ReadToken&& token) {
        return next_.async_read_some(buffers, std::forward<ReadToken>(token));
    }

    template <class ConstBuffers, class WriteToken>
    auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
        if (!filterNextWrite_) {
            return next_.async_write_some(buffers, std::forward<WriteToken>(token));
        }
        filterNextWrite_ = false;
        // The answer's head comes whole in one write; it is written whole, and reported as written whole.
        const auto size = boost::asio::buffer_size(buffers);
        auto answer = std::make_shared<std::string>(size, '\0');
        boost::asio::buffer_copy(boost::asio::buffer(*answer), buffers);
        dropServerField(*answer);
        return boost::asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
            [this, answer, size](auto handler) {
                const auto executor = boost::asio::get_associated_executor(handler, get_executor());
                boost::asio::async_write(
                    next_, boost::asio::buffer(*answer),
                    boost::asio::bind_executor(executor,
                                               [answer, size, handler = std::move(handler)](
                                                   boost::system::error_code error, std::size_t) mutable {
                                                   std::move(handler)(error, error ? 0 : size);
                                               }));
            },
            token);
    }

    // Removes the "Server" line from an HTTP head.
    static void dropServerField(std::string& head) {
        const auto start = head.find("\r\nServer:");
        if (start == std::string::npos) {
            return;
        }
        const auto end = head.find("\r\n", start + 2);
        if (end != std::string::npos) {
            head.erase(start, end - start);
        }
    }

private:
    NextLayer next_;
    bool filterNextWrite_ = false;
};

template <class NextLayer>
void teardown(boost::beast::role_type role, UpgradeAnswerFilter<NextLayer>& stream,
              boost::system::error_code& error) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), error);
}

template <class NextLayer, class TeardownHandler>
void async_teardown(boost::beast::role_type role, UpgradeAnswerFilter<NextLayer>& stream,
                    TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

} // namespace oriel::transport
