#pragma once

#include "transport/lan/stream_layer.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

namespace oriel::transport {

// A stream layer that hands everything through unchanged but for the one write it is told of: from the
// WebSocket layer's answer to an upgrade it drops the "Server" field, which the layer always adds and
// which would tell the network the library and its version.
template <class NextLayer>
class UpgradeAnswerFilter : public StreamLayer<NextLayer> {
public:
    using StreamLayer<NextLayer>::StreamLayer;

    // The next write is the answer to the upgrade.
    void filterNextWrite() { filterNextWrite_ = true; }

    template <class ConstBuffers, class WriteToken>
    auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
        if (!filterNextWrite_) {
            return this->next_layer().async_write_some(buffers, std::forward<WriteToken>(token));
        }
        filterNextWrite_ = false;
        // The answer's head comes whole in one write; it is written whole, and reported as written whole.
        const auto size = boost::asio::buffer_size(buffers);
        auto answer = std::make_shared<std::string>(size, '\0');
        boost::asio::buffer_copy(boost::asio::buffer(*answer), buffers);
        dropServerField(*answer);
        return boost::asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
            [this, answer, size](auto handler) {
                const auto executor = boost::asio::get_associated_executor(handler, this->get_executor());
                boost::asio::async_write(
                    this->next_layer(), boost::asio::buffer(*answer),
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
    bool filterNextWrite_ = false;
};

} // namespace oriel::transport
