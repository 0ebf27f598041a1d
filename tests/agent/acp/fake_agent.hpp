#pragma once

#include "agent/acp/acp_client.hpp"
#include "support/io_threads.hpp"
#include "support/temporary_home.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace oriel::agent::testing {

using testsupport::eventually;
using testsupport::ScopedEnv;

// A temporary HOME holding the fake agent (tests/fixtures/fake_agy.py) at $HOME/.gemini/bin/agy, its
// scenario and what it records.
class FakeAgentHome {
public:
    FakeAgentHome();

    const std::filesystem::path& home() const { return home_.path(); }
    void installAgent();
    void writeScenario(const boost::json::value& scenario);

    // Each launch of the fake: {"pid", "argv", "env"}.
    std::vector<boost::json::object> launches() const;
    // Every line the fake received, parsed, with the pid of the fake that received it.
    struct Received {
        long pid = 0;
        boost::json::object message;
    };
    std::vector<Received> received() const;
    std::vector<boost::json::object> receivedWithMethod(const std::string& method) const;

private:
    testsupport::TemporaryHome home_;
};

// Collects the client's events, thread-safe.
class EventRecorder {
public:
    void add(const ACPEvent& event);
    std::vector<ACPEvent> events() const;
    // Waits (at most a minute) until at least `count` events arrived.
    std::vector<ACPEvent> waitFor(std::size_t count) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ACPEvent> events_;
};

// An io_context on two threads and one client with a recording event handler.
class ClientHarness {
public:
    ClientHarness();
    ~ClientHarness();

    ACPClient& client() { return *client_; }
    std::shared_ptr<ACPClient> clientPointer() { return client_; }
    EventRecorder& recorder() { return recorder_; }
    boost::asio::io_context& context() { return context_; }

    template <class T>
    std::future<T> spawn(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(context_, std::move(task), boost::asio::use_future);
    }

    // The result of an operation; fails the test after a minute.
    template <class T>
    T await(boost::asio::awaitable<T> task) {
        return get(spawn(std::move(task)));
    }

    template <class T>
    static T get(std::future<T> future) {
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            throw std::runtime_error("operation did not end within a minute");
        }
        return future.get();
    }

    // The ACPError an operation fails with; fails the test when it does not.
    template <class T>
    ACPError awaitError(boost::asio::awaitable<T> task) {
        return errorOf(spawn(std::move(task)));
    }

    template <class T>
    static ACPError errorOf(std::future<T> future) {
        try {
            get(std::move(future));
        } catch (const ACPError& error) {
            return error;
        }
        throw std::runtime_error("the operation did not fail with an ACPError");
    }

    // Lets everything already queued on the client's strand run.
    void settle();

private:
    boost::asio::io_context context_;
    std::shared_ptr<ACPClient> client_;
    EventRecorder recorder_;
    std::vector<std::thread> threads_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
};

// Whether a process with this pid exists (a zombie included).
bool processExists(long pid);

// The state letter of a process, 'Z' for a zombie; '?' once it is gone.
char processState(long pid);

} // namespace oriel::agent::testing
