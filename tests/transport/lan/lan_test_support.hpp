#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace oriel::transport::test {

struct CommandResult {
    int exitStatus = -1; // the exit code, or -1 when the command did not exit normally
    std::string output;  // its standard output
};

// Runs a command (looked up on PATH) with standard input from /dev/null and standard error discarded;
// a command still running after 60 s is killed.
CommandResult runCommand(const std::vector<std::string>& argv);

// Whether an executable of that name is on PATH.
bool hasCommand(const std::string& name);

// Sends this process's standard error to a file until `text` is called.
class CapturedStandardError {
public:
    CapturedStandardError();
    ~CapturedStandardError();
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    // Restores standard error and returns what was written to it meanwhile.
    std::string text();

private:
    std::string path_;
    int saved_ = -1;
};

// An io_context run by two threads for the life of the object.
class IoThreads {
public:
    IoThreads();
    ~IoThreads();
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    boost::asio::any_io_executor executor() { return context_.get_executor(); }

    // Runs the coroutine on the context and waits for its result.
    template <class T>
    T await(boost::asio::awaitable<T> operation) {
        return boost::asio::co_spawn(context_, std::move(operation), boost::asio::use_future).get();
    }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// Calls `probe` every 100 ms until it returns true or `limit` has passed; returns its last answer.
template <class Probe>
bool eventually(Probe probe, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!probe()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace oriel::transport::test
