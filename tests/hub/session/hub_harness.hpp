#pragma once

#include "agent/acp/fake_agent.hpp"
#include "hub/session_hub.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace oriel::hub::testing {

// A subscriber that keeps every message the hub hands it. Thread-safe; its handler may outlive it.
class RecordingSubscriber {
public:
    RecordingSubscriber();

    const ClientId& id() const { return id_; }
    SessionHub::MessageHandler handler();

    std::vector<protocol::ServerMessage> messages() const;
    std::vector<std::string> texts() const;
    // Waits (at most a minute) until the texts of the messages satisfy `condition`; returns them.
    std::vector<std::string>
    waitUntil(const std::function<bool(const std::vector<std::string>&)>& condition) const;
    // Waits until a message with this text arrived.
    std::vector<std::string> waitFor(const std::string& text) const;
    void clear();

private:
    struct Record {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<protocol::ServerMessage> messages;
    };

    ClientId id_;
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// A real hub on a real agent client, on an io_context with pools of their own for blocking work, under
// a temporary HOME that holds the fake agent (tests/fixtures/fake_agy.py) when asked. The context runs
// on two threads, so that both orders of the services' work are exercised, or on one as the application
// runs it.
class HubHarness {
public:
    explicit HubHarness(bool installAgent = true, int threads = 2);
    ~HubHarness();

    agent::testing::FakeAgentHome& home() { return home_; }
    const std::filesystem::path& homePath() const { return home_.home(); }
    void scenario(std::string_view json);

    SessionHub& hub() { return *hub_; }
    std::shared_ptr<SessionHub> hubPointer() { return hub_; }
    // The context that the hub and its agent run on.
    boost::asio::any_io_executor executor() { return context_.get_executor(); }
    std::vector<BridgeRuntimeSummary> summaries() const;
    // The default levels the hub asked to store, in order.
    std::vector<protocol::PermissionPolicyLevel> savedLevels() const;

    // The result of an operation; fails the test after a minute.
    template <class T>
    T await(boost::asio::awaitable<T> task) {
        return agent::testing::ClientHarness::get(
            boost::asio::co_spawn(context_, std::move(task), boost::asio::use_future));
    }

    // Stops the hub and its agent and puts a new hub on a new agent client in their place, as a restart
    // of the bridge does.
    void replaceHub();
    // Stops the hub, then its agent client, as the bridge does when it stops; the hub stays to be read.
    void stopServices();
    // Starts the hub (and so the agent).
    void start();
    // Subscribes a recorder; returns the snapshot.
    protocol::ServerMessage::Snapshot subscribe(RecordingSubscriber& subscriber);
    void handle(protocol::ClientMessage message, const RecordingSubscriber& sender);
    // Hands the messages over one after the other without waiting between them, as a transport does
    // with what a client sends at once; returns once the hub has handled them all.
    void handleTogether(std::vector<protocol::ClientMessage> messages, const RecordingSubscriber& sender);
    // The same, each message from its own sender.
    void handleTogether(std::vector<std::pair<protocol::ClientMessage, const RecordingSubscriber*>> messages);
    // Hands the messages over in that order and returns at once; each future ends once the hub has
    // handled its message.
    std::vector<std::future<void>>
    handleInOrder(std::vector<std::pair<protocol::ClientMessage, const RecordingSubscriber*>> messages);

    // A transcript for the conversation `id`, made of the given lines.
    void writeTranscript(const std::string& id, const std::string& lines);
    void appendTranscript(const std::string& id, const std::string& lines);

    // Runs git in `folder` as a user named in the HOME's .gitconfig; returns its output, throws when it
    // fails.
    std::string git(const std::filesystem::path& folder, std::vector<std::string> arguments);

    // Lets the hub's and the agent client's strands run what is queued there.
    void settle();

private:
    void makeHub();
    void stopHub();

    agent::testing::FakeAgentHome home_;
    // Before the context, so that they go after it: what it frees may refer to their strands.
    boost::asio::thread_pool blocking_{2};
    boost::asio::thread_pool longWork_{2};
    boost::asio::io_context context_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    std::shared_ptr<agent::ACPClient> acp_;
    mutable std::mutex summariesMutex_;
    std::vector<BridgeRuntimeSummary> summaries_;
    std::vector<protocol::PermissionPolicyLevel> savedLevels_;
    std::shared_ptr<SessionHub> hub_;
};

// The agent's answers to its request `id` (the bridge's answers it received), as their results.
std::vector<boost::json::object> answersTo(const agent::testing::FakeAgentHome& home, int id);

// The answers of a request that the bridge answered as cancelled, as answersTo gives them.
const std::vector<boost::json::object>& cancelledAnswer();

// One transcript line: a record of the given type, status and content.
std::string transcriptLine(int step, std::string_view type, std::string_view status,
                           std::string_view content);

} // namespace oriel::hub::testing
