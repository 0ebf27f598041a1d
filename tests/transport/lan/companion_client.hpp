#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

namespace oriel::transport::test {

// One thing that happened to a client of the companion: "open", "refused", "message", "closed", "sent"
// or "error".
struct CompanionEvent {
    std::string event;
    std::string client;
    std::string text;      // of a message, or the error
    std::int64_t code = 0; // the HTTP status of a refusal, the close code of a closing
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The companion as a phone runs it, made of another WebSocket implementation: python3-websockets in
// tests/fixtures/ws_companion.py, driven through its standard input, reporting on its standard output.
// Its clients are named by the test. Every wait ends after a minute at most.
class CompanionClient {
public:
    CompanionClient();
    ~CompanionClient();
    CompanionClient(const CompanionClient&) = delete;
    CompanionClient& operator=(const CompanionClient&) = delete;

    // Connects and waits for the outcome: "open", "refused" (with the status) or "error".
    CompanionEvent connect(const std::string& client, std::uint16_t port, const Headers& headers,
                           bool read = true);
    // Sends and waits until the message is out (or failed: the event says).
    CompanionEvent send(const std::string& client, boost::json::object command);
    CompanionEvent sendText(const std::string& client, const std::string& text);
    // Sends the texts one right after the other, as a phone does with what the user taps at once.
    CompanionEvent sendTexts(const std::string& client, const std::vector<std::string>& texts);
    // Sends a WebSocket ping frame and waits for its answer: "pong", or "error".
    CompanionEvent ping(const std::string& client);
    void close(const std::string& client);
    void abort(const std::string& client);
    // A TCP connection that sends nothing; waits until it is open.
    void openSilent(const std::string& client, std::uint16_t port);

    // The texts of the messages that the client received so far, in order.
    std::vector<std::string> messages(const std::string& client) const;
    // Waits until the client has received `count` messages; returns them all.
    std::vector<std::string> waitForMessages(const std::string& client, std::size_t count) const;
    // Waits until the connection of the client closed; returns its close code, or -1 if it did not.
    std::int64_t waitForClose(const std::string& client) const;

private:
    void command(const boost::json::object& command);
    CompanionEvent waitFor(const std::function<bool(const CompanionEvent&)>& matches, std::size_t from) const;
    std::size_t eventCount() const;
    void readEvents();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<CompanionEvent> events_;
    bool ended_ = false;
};

} // namespace oriel::transport::test
