#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

namespace oriel::transport {

// A request that never reached an answer. The description names the host, never the address's path or
// query, which may hold credentials.
class HttpTransportError : public std::runtime_error {
public:
    enum class Kind {
        badAddress,   // not an https address
        hostNotFound, // the name did not resolve
        connection,   // refused, reset, TLS or certificate failure, malformed answer
        timeout,      // the request's time ran out
        tooLarge,     // the answer is larger than the request allows
    };

    HttpTransportError(Kind kind, const std::string& description)
        : std::runtime_error(description)
        , kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

struct HttpRequest {
    boost::beast::http::verb method = boost::beast::http::verb::get;
    std::string url;
    std::string contentType; // none when empty
    std::string body;
    std::chrono::milliseconds timeout{30000};
    std::size_t responseLimit = 8 * 1024 * 1024;
};

// HTTP/1.1 over TLS, one connection per request: the system's certificate store (and an extra
// certificate file, for tests), the peer's certificate checked against the host name, and one time
// limit over the whole exchange. The request runs on the caller's executor.
class HttpsClient {
public:
    explicit HttpsClient(const std::optional<std::string>& extraTrustedCertificateFile);

    // The answer, whatever its status; throws HttpTransportError when there is none.
    boost::asio::awaitable<HttpResponse> send(HttpRequest request);

private:
    std::shared_ptr<boost::asio::ssl::context> context_;
    std::optional<std::string> configurationError_;
};

} // namespace oriel::transport
