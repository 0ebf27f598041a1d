#include "cloudkit_standin.hpp"
#include "open_sockets.hpp"
#include "support/io_threads.hpp"
#include "transport/icloud/webservices/local_peer_owner.hpp"
#include "transport/icloud/webservices/sign_in_callback_listener.hpp"

#include <algorithm>
#include <mutex>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The other user of the test: "nobody", which only root can become.
constexpr uid_t otherUser = 65534;

// One GET request over a connection of this process to `server`; the answer's status, or 0 when the
// connection is refused.
int get(const tcp::endpoint& server, const std::string& target, const Headers& headers) {
    asio::io_context context;
    tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect(server, error);
    if (error) {
        return 0;
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) {
        request += name + ": " + value + "\r\n";
    }
    request += "\r\n";
    asio::write(socket, asio::buffer(request));
    std::string answer;
    asio::read(socket, asio::dynamic_buffer(answer), error);
    return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : -1;
}

// The same request from a process of another user.
int getAsOtherUser(std::uint16_t port, const std::string& target) {
    const std::string script = R"(
import os, socket, sys
os.setgroups([])
os.setgid(int(sys.argv[1]))
os.setuid(int(sys.argv[1]))
connection = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
connection.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % sys.argv[3]).encode())
print(connection.recv(64).split(b" ")[1].decode())
)";
    return std::stoi(test::runProgram(
        {"/usr/bin/python3", "-c", script, std::to_string(otherUser), std::to_string(port), target}));
}

class SignInCallbackTest : public ::testing::Test {
protected:
    template <class Function>
    auto onStrand(Function function) {
        return asio::co_spawn(
                   strand_, [function]() -> asio::awaitable<decltype(function())> { co_return function(); },
                   asio::use_future)
            .get();
    }

    void SetUp() override {
        listener_ = std::make_shared<SignInCallbackListener>(strand_, [this](std::string token) {
            const std::lock_guard lock{mutex_};
            tokens_.push_back(std::move(token));
        });
        port_ = onStrand([this] {
            listener_->start(0, std::chrono::minutes(1));
            return listener_->port();
        });
    }

    void TearDown() override {
        onStrand([this] {
            listener_->stop();
            return 0;
        });
    }

    std::vector<std::string> tokens() {
        const std::lock_guard lock{mutex_};
        return tokens_;
    }

    bool listening() {
        return onStrand([this] { return listener_->isListening(); });
    }

    testsupport::IoThreads io_;
    asio::strand<asio::any_io_executor> strand_ = asio::make_strand(io_.executor());
    std::shared_ptr<SignInCallbackListener> listener_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> tokens_;
};

// The callback address is fixed and carries nothing of the sign-in: a token is taken only from this
// user's browser navigating to it, once, and a refusal leaves the sign-in open for the real one.
TEST_F(SignInCallbackTest, ATokenIsTakenOnceAndOnlyFromATopLevelNavigationOfThisUser) {
    const tcp::endpoint v4{asio::ip::address_v4::loopback(), port_};
    struct Case {
        std::string name;
        Headers headers;
    };
    const Case refused[] = {
        {"an image", {{"Sec-Fetch-Dest", "image"}, {"Sec-Fetch-Mode", "no-cors"}}},
        {"a frame", {{"Sec-Fetch-Dest", "iframe"}, {"Sec-Fetch-Mode", "navigate"}}},
        {"a script's request", {{"Sec-Fetch-Dest", "empty"}, {"Sec-Fetch-Mode", "cors"}}},
        {"a request in another mode", {{"Sec-Fetch-Mode", "no-cors"}}},
    };
    for (const auto& [name, headers] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(get(v4, "/?ckWebAuthToken=planted", headers), 403);
        EXPECT_TRUE(listening());
    }
    if (::geteuid() == 0) {
        EXPECT_EQ(getAsOtherUser(port_, "/?ckWebAuthToken=theirs"), 403);
        EXPECT_TRUE(listening());
    }
    EXPECT_EQ(tokens(), std::vector<std::string>{});

    // The browser's own navigation, here over an IPv6 socket (its owner is in the IPv6 table).
    const tcp::endpoint mapped{asio::ip::make_address_v6(asio::ip::v4_mapped, v4.address().to_v4()), port_};
    EXPECT_EQ(get(mapped, "/?ckWebAuthToken=mine",
                  {{"Sec-Fetch-Dest", "document"},
                   {"Sec-Fetch-Mode", "navigate"},
                   {"Sec-Fetch-Site", "cross-site"}}),
              200);
    EXPECT_EQ(tokens(), std::vector<std::string>{"mine"});
    EXPECT_FALSE(listening());
    EXPECT_EQ(get(v4, "/?ckWebAuthToken=second", {}), 0);
    EXPECT_EQ(tokens(), std::vector<std::string>{"mine"});
}

// A browser that the sign-in starts through xdg-open must not keep the callback's connection open.
TEST_F(SignInCallbackTest, TheAcceptedConnectionIsNotInheritedByProgramsStartedMeanwhile) {
    asio::io_context context;
    tcp::socket browser(context);
    browser.connect({asio::ip::address_v4::loopback(), port_});
    const auto browserPort = browser.local_endpoint().port();
    EXPECT_TRUE(testsupport::eventually([&] {
        const auto sockets = test::connectedSockets();
        const auto listenerEnd = std::find_if(sockets.begin(), sockets.end(), [&](const auto& socket) {
            return socket.localPort == port_ && socket.peerPort == browserPort;
        });
        return listenerEnd != sockets.end() && listenerEnd->closeOnExec();
    }));
}

TEST_F(SignInCallbackTest, AListenerThatCannotTakeItsPortIsNotListening) {
    auto second = std::make_shared<SignInCallbackListener>(strand_, [](std::string) {});
    const bool listening = onStrand([&] {
        try {
            second->start(port_, std::chrono::minutes(1));
        } catch (const boost::system::system_error&) {
        }
        return second->isListening();
    });
    EXPECT_FALSE(listening);
}

TEST(LocalPeerOwnerTest, FindsTheOwnerOfTheOtherEndInATableOfEitherFamily) {
    // Listening on 127.0.0.1:8080 and [::1]:8080.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1\n"
        "   1: 0100007F:D431 0100007F:1F90 06 00000000:00000000 03:00000F88 00000000     0        0 0 3\n"
        "   2: 0100007F:D432 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 12 1\n"
        "   3: 0000000000000000FFFF00000100007F:D433 0000000000000000FFFF00000100007F:1F90 01 "
        "00000000:00000000 00:00000000 00000000  1002        0 13 1\n"
        "   4: 00000000000000000000000001000000:D434 00000000000000000000000001000000:1F90 01 "
        "00000000:00000000 00:00000000 00000000  1003        0 14 1\n"
        "   5: 0100007F:D435 0100007F:1F90 01 garbage\n";
    const auto v4 = asio::ip::address_v4::loopback();
    const auto v6 = asio::ip::address_v6::loopback();
    struct Case {
        std::string name;
        tcp::endpoint local;
        tcp::endpoint peer;
        std::optional<uid_t> owner;
    };
    const Case cases[] = {
        {"IPv4", {v4, 8080}, {v4, 54322}, 1001},
        {"IPv4 seen as mapped IPv6", {v4, 8080}, {v4, 54323}, 1002},
        {"IPv6", {v6, 8080}, {v6, 54324}, 1003},
        {"closed: no owner any more", {v4, 8080}, {v4, 54321}, std::nullopt},
        {"unreadable line", {v4, 8080}, {v4, 54325}, std::nullopt},
        {"another port of ours", {v4, 8081}, {v4, 54322}, std::nullopt},
        {"not listed", {v4, 8080}, {v4, 60000}, std::nullopt},
    };
    for (const auto& [name, local, peer, owner] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(peerOwnerInTable(table, local, peer), owner);
    }
}

} // namespace
} // namespace oriel::transport
