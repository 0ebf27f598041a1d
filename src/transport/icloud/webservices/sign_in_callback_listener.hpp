#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace oriel::transport {

// The loopback HTTP listener that receives the web-auth token when the user's browser comes back from
// the sign-in page ("http://127.0.0.1:<port>/?ckWebAuthToken=..."). It lives only for one sign-in: it
// closes once a token came, when its time is up (five minutes at most), or when stopped. The address is
// fixed and nothing ties the token to the sign-in, so a token is taken only from a connection of the
// user that runs the bridge and from a request that the browser does not mark as anything but a
// top-level navigation. Other requests get an error page. Everything runs on the strand it is given;
// owned through a std::shared_ptr.
class SignInCallbackListener : public std::enable_shared_from_this<SignInCallbackListener> {
public:
    using TokenHandler = std::function<void(std::string token)>;

    SignInCallbackListener(boost::asio::strand<boost::asio::any_io_executor> strand, TokenHandler onToken);

    // Listens on 127.0.0.1:`port` (0: any free port) for `window`, five minutes at most. Throws
    // boost::system::system_error when the port cannot be had. Call on the strand.
    void start(std::uint16_t port, std::chrono::steady_clock::duration window);

    // Closes the listener; a token that arrives later is not taken. Call on the strand.
    void stop();

    std::uint16_t port() const { return port_; }
    bool isListening() const { return acceptor_.is_open(); }

private:
    static boost::asio::awaitable<void> acceptLoop(std::shared_ptr<SignInCallbackListener> self);
    static boost::asio::awaitable<void> serve(std::shared_ptr<SignInCallbackListener> self,
                                              boost::asio::ip::tcp::socket socket);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    TokenHandler onToken_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer window_;
    std::uint16_t port_ = 0;
};

} // namespace oriel::transport
