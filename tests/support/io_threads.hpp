#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

// Shared by the tests and the benchmarks, so it depends on neither GoogleTest nor Google Benchmark.
namespace oriel::testsupport {

// An io_context run by two threads (or as many as asked: one, as the bridge runs its services); stopped
// and joined at the end.
class IoThreads {
public:
    explicit IoThreads(int threads = 2)
        : context_(threads == 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT)
        , guard_(context_.get_executor()) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { context_.run(); });
        }
    }
    ~IoThreads() {
        guard_.reset();
        context_.stop();
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    boost::asio::any_io_executor executor() { return context_.get_executor(); }

    // Runs an operation to its end and returns its result or throws its error; one that hangs throws
    // after a minute rather than holding the test until its own timeout.
    template <class T>
    T await(boost::asio::awaitable<T> operation) {
        auto future = boost::asio::co_spawn(context_, std::move(operation), boost::asio::use_future);
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            throw std::runtime_error("the operation did not end within 60 s");
        }
        return future.get();
    }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// Polls `condition` every 10 ms until it holds or `limit` passes; returns its last answer.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace oriel::testsupport
