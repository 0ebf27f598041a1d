/*
 * Sends one HTTPS request per call, each over a fresh TLS connection. The constructor builds one
 * TLS context for all requests, allowing TLS 1.2 and above and using the system's certificates
 * plus an optional extra file. If that setup fails, the constructor keeps the message instead of
 * throwing, and send reports it. send parses the address, resolves the host under a timer, then
 * connects, handshakes, writes and reads against one shared deadline. Every failure leaves as
 * HttpTransportError, classified by kind.
 */
#include "transport/icloud/webservices/https_client.hpp"

#include "platform/unique_fd.hpp"
#include "transport/icloud/webservices/https_url.hpp"

#include <openssl/ssl.h>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace oriel::transport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// True for a literal IPv4 or IPv6 address. Such a host is sent no SNI name, since a TLS server
// name must be a host name.
bool isAddress(const std::string& host) {
    boost::system::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

// Beast's timeout and an aborted operation both count as timeouts; the resolve timer's cancel
// surfaces as an aborted operation. Parser size limits count as tooLarge, and anything else as
// connection. The message names only the step and the host.
[[noreturn]] void fail(const HttpsUrl& url, std::string_view step, const boost::system::error_code& error) {
    auto kind = HttpTransportError::Kind::connection;
    if (error == beast::error::timeout || error == asio::error::operation_aborted) {
        kind = HttpTransportError::Kind::timeout;
    } else if (error == http::error::body_limit || error == http::error::header_limit ||
               error == http::error::buffer_overflow) {
        kind = HttpTransportError::Kind::tooLarge;
    }
    throw HttpTransportError{kind, std::string{step} + " " + url.host + ": " + error.message()};
}

} // namespace

HttpsClient::HttpsClient(const std::optional<std::string>& extraTrustedCertificateFile)
    : context_(std::make_shared<ssl::context>(ssl::context::tls_client)) {
    boost::system::error_code error;
    context_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                              ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                          error);
    context_->set_default_verify_paths(error);
    // The setup failure is kept, so construction succeeds and every send throws it as a connection
    // error.
    if (error) {
        configurationError_ = "cannot load the system's certificates: " + error.message();
    }
    if (extraTrustedCertificateFile) {
        context_->load_verify_file(*extraTrustedCertificateFile, error);
        if (error) {
            // If both loads fail, this message replaces the one about the system's store.
            configurationError_ = "cannot load " + *extraTrustedCertificateFile + ": " + error.message();
        }
    }
    context_->set_verify_mode(ssl::verify_peer);
}

asio::awaitable<HttpResponse> HttpsClient::send(HttpRequest request) {
    const auto url = parseHttpsUrl(request.url);
    if (!url) {
        throw HttpTransportError{HttpTransportError::Kind::badAddress, "not an https address"};
    }
    if (configurationError_) {
        throw HttpTransportError{HttpTransportError::Kind::connection, *configurationError_};
    }
    const auto executor = co_await asio::this_coro::executor;
    // The deadline is computed once, so all stages share request.timeout: 30000 ms by default for
    // the whole exchange, not for each step.
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;

    // A name lookup cannot be given a deadline of its own: a timer cancels it.
    auto resolver = std::make_shared<tcp::resolver>(executor);
    asio::steady_timer resolveDeadline{executor, deadline};
    resolveDeadline.async_wait(asio::bind_executor(executor, [weak = std::weak_ptr(resolver)](auto error) {
        if (!error) {
            if (const auto resolving = weak.lock()) {
                resolving->cancel();
            }
        }
    }));
    const std::string service = std::to_string(url->port);
    const auto [resolveError, endpoints] =
        co_await resolver->async_resolve(url->host, service, asio::as_tuple(asio::use_awaitable));
    // Cancelled on success or failure, so the pending wait finishes with an error and does
    // nothing.
    resolveDeadline.cancel();
    // The timer's cancel reaches the resolve as operation_aborted, which is reported as a timeout.
    if (resolveError == asio::error::operation_aborted) {
        fail(*url, "cannot resolve", beast::error::timeout);
    }
    if (resolveError) {
        throw HttpTransportError{HttpTransportError::Kind::hostNotFound,
                                 "cannot resolve " + url->host + ": " + resolveError.message()};
    }

    ssl::stream<beast::tcp_stream> stream{executor, *context_};
    // SSL_set_tlsext_host_name returns 1 on success; anything else stops the request before
    // connecting.
    if (!isAddress(url->host) && SSL_set_tlsext_host_name(stream.native_handle(), url->host.c_str()) != 1) {
        throw HttpTransportError{HttpTransportError::Kind::connection, "cannot name the host " + url->host};
    }
    stream.set_verify_mode(ssl::verify_peer);
    // Besides the chain check against the trusted store, the certificate must match the host taken
    // from the address.
    stream.set_verify_callback(ssl::host_name_verification(url->host));
    auto& socket = beast::get_lowest_layer(stream);

    // Each attempt's socket is opened here rather than by a range connect, so that it is close-on-exec
    // before a program started meanwhile (the browser of a sign-in) could inherit it.
    boost::system::error_code connectError = asio::error::host_not_found;
    // connectError starts as host_not_found, so an empty endpoint list still reaches fail.
    // Endpoints are tried in order: a failed open or a refused connect moves on to the next one.
    for (const auto& entry : endpoints) {
        boost::system::error_code ignored;
        // Closes the previous attempt's socket before a new one is opened.
        socket.socket().close(ignored);
        socket.socket().open(entry.endpoint().protocol(), connectError);
        if (connectError) {
            continue;
        }
        platform::setCloseOnExec(socket.socket().native_handle());
        socket.expires_at(deadline);
        std::tie(connectError) =
            co_await socket.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
        // A timeout stops the loop, because the shared deadline has passed for every remaining
        // endpoint.
        if (!connectError || connectError == beast::error::timeout ||
            connectError == asio::error::operation_aborted) {
            break;
        }
    }
    if (connectError) {
        fail(*url, "cannot connect to", connectError);
    }
    // The same instant is set again before each operation, so the time left shrinks instead of
    // restarting.
    socket.expires_at(deadline);
    if (const auto [error] =
            co_await stream.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        error) {
        fail(*url, "no secure connection with", error);
    }

    // 11 means HTTP/1.1; "Connection: close" fits the one-connection-per-request design.
    http::request<http::string_body> message{request.method, url->target, 11};
    message.set(http::field::host, url->hostHeader());
    message.set(http::field::user_agent, "OrielBridge/1.0");
    message.set(http::field::connection, "close");
    if (!request.contentType.empty()) {
        message.set(http::field::content_type, request.contentType);
    }
    message.body() = std::move(request.body);
    // Sets the body's length headers to fit the method and body.
    message.prepare_payload();
    socket.expires_at(deadline);
    if (const auto [error, written] =
            co_await http::async_write(stream, message, asio::as_tuple(asio::use_awaitable));
        error) {
        fail(*url, "cannot send to", error);
    }

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Headers are capped at 64 KiB and the body at request.responseLimit (8 MiB by default).
    // Exceeding either is reported as tooLarge.
    parser.header_limit(64 * 1024);
    parser.body_limit(request.responseLimit);
    socket.expires_at(deadline);
    if (const auto [error, read] =
            co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        error) {
        fail(*url, "no answer from", error);
    }
    // The socket is closed without a TLS shutdown, once the whole response has been read.
    socket.close();
    // The response is returned whatever its status; callers must check it.
    co_return parser.release();
}

} // namespace oriel::transport
