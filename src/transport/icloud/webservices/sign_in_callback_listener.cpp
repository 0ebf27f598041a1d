#include "transport/icloud/webservices/sign_in_callback_listener.hpp"

#include "transport/icloud/webservices/https_url.hpp"
#include "transport/icloud/webservices/unconfirmed_service_facts.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace oriel::transport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A browser sends its request at once; a connection that says nothing is dropped.
constexpr auto requestTimeout = std::chrono::seconds(10);

constexpr std::string_view successPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Oriel</title>"
    "<p>Connexion iCloud terminée. Vous pouvez fermer cette fenêtre.</p>";
constexpr std::string_view failurePage = "<!doctype html><meta charset=\"utf-8\"><title>Oriel</title>"
                                         "<p>Connexion iCloud non reçue.</p>";

} // namespace

SignInCallbackListener::SignInCallbackListener(asio::strand<asio::any_io_executor> strand,
                                               TokenHandler onToken)
    : strand_(std::move(strand))
    , onToken_(std::move(onToken))
    , acceptor_(strand_)
    , window_(strand_) {}

void SignInCallbackListener::start(std::uint16_t port, std::chrono::steady_clock::duration window) {
    const tcp::endpoint endpoint{asio::ip::address_v4::loopback(), port};
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    window_.expires_after(window);
    window_.async_wait([weak = weak_from_this()](boost::system::error_code error) {
        if (const auto self = weak.lock(); self && !error) {
            self->stop();
        }
    });
    asio::co_spawn(strand_, acceptLoop(shared_from_this()), asio::detached);
}

void SignInCallbackListener::stop() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    window_.cancel();
}

asio::awaitable<void> SignInCallbackListener::acceptLoop(std::shared_ptr<SignInCallbackListener> self) {
    while (self->acceptor_.is_open()) {
        auto [error, socket] = co_await self->acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) {
            if (error == asio::error::operation_aborted || !self->acceptor_.is_open()) {
                co_return;
            }
            continue;
        }
        asio::co_spawn(self->strand_, serve(self, std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> SignInCallbackListener::serve(std::shared_ptr<SignInCallbackListener> self,
                                                    tcp::socket socket) {
    beast::tcp_stream stream{std::move(socket)};
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(16 * 1024);
    stream.expires_after(requestTimeout);
    if (const auto [error, read] =
            co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        error) {
        co_return;
    }
    const auto& request = parser.get();
    std::optional<std::string> token;
    if (request.method() == http::verb::get) {
        const std::string_view target = request.target();
        const auto query = target.find('?');
        if (query != std::string_view::npos) {
            token = queryParameter(target.substr(query + 1), unconfirmed::callbackTokenParameter);
        }
    }
    // Taken only while the sign-in is still open.
    const bool accepted = token && !token->empty() && self->acceptor_.is_open();

    http::response<http::string_body> response{accepted ? http::status::ok : http::status::bad_request, 11};
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.set(http::field::connection, "close");
    response.body() = accepted ? successPage : failurePage;
    response.prepare_payload();
    if (accepted) {
        self->stop();
        self->onToken_(std::move(*token));
    }
    stream.expires_after(requestTimeout);
    co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

} // namespace oriel::transport
