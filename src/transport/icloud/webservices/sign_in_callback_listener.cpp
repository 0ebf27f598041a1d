#include "transport/icloud/webservices/sign_in_callback_listener.hpp"

#include "platform/unique_fd.hpp"
#include "transport/icloud/webservices/https_url.hpp"
#include "transport/icloud/webservices/local_peer_owner.hpp"
#include "transport/icloud/webservices/unconfirmed_service_facts.hpp"

#include <algorithm>
#include <unistd.h>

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

// The sign-in page needs a few minutes at most; the longer the listener is open, the longer a page of
// the user's browser could hand it a token of its own choosing.
constexpr std::chrono::steady_clock::duration maximumWindow = std::chrono::minutes(5);

constexpr std::string_view successPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Oriel</title>"
    "<p>Connexion iCloud terminée. Vous pouvez fermer cette fenêtre.</p>";
constexpr std::string_view failurePage = "<!doctype html><meta charset=\"utf-8\"><title>Oriel</title>"
                                         "<p>Connexion iCloud non reçue.</p>";

// The browser comes back by a top-level navigation. A browser that says what its request is for
// (Sec-Fetch-*) and says something else (an image, a frame, a script's request) is some page's doing.
bool isTopLevelNavigation(const http::request<http::string_body>& request) {
    const auto destination = request.find("Sec-Fetch-Dest");
    if (destination != request.end() && destination->value() != "document") {
        return false;
    }
    const auto mode = request.find("Sec-Fetch-Mode");
    return mode == request.end() || mode->value() == "navigate";
}

// Only the user's own browser may hand over a token: the other end of the connection must belong to
// the user that runs the bridge, which is refused when it cannot be told.
bool isFromThisUser(const tcp::socket& socket) {
    boost::system::error_code error;
    const auto local = socket.local_endpoint(error);
    if (error) {
        return false;
    }
    const auto peer = socket.remote_endpoint(error);
    if (error) {
        return false;
    }
    const auto owner = localPeerOwner(local, peer);
    return owner && *owner == ::geteuid();
}

} // namespace

SignInCallbackListener::SignInCallbackListener(asio::strand<asio::any_io_executor> strand,
                                               TokenHandler onToken)
    : strand_(std::move(strand))
    , onToken_(std::move(onToken))
    , acceptor_(strand_)
    , window_(strand_) {}

void SignInCallbackListener::start(std::uint16_t port, std::chrono::steady_clock::duration window) {
    const tcp::endpoint endpoint{asio::ip::address_v4::loopback(), port};
    try {
        acceptor_.open(endpoint.protocol());
        platform::setCloseOnExec(acceptor_.native_handle());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
    } catch (...) {
        // A socket left open would count as listening, on no port.
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        throw;
    }
    window_.expires_after(std::min(window, maximumWindow));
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
        platform::setCloseOnExec(socket.native_handle());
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
    const bool offered = token && !token->empty();
    // Taken only while the sign-in is still open, from the user's own browser coming back to it.
    const bool accepted = offered && self->acceptor_.is_open() && isTopLevelNavigation(request) &&
                          isFromThisUser(stream.socket());

    const auto status = accepted  ? http::status::ok
                        : offered ? http::status::forbidden
                                  : http::status::bad_request;
    http::response<http::string_body> response{status, 11};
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
