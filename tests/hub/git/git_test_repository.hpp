#pragma once

#include "support/temporary_home.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace oriel::hub::testing {

// A temporary HOME with a git configuration of its own (no system or user settings reach git), an
// io_context for the services (on two threads, or on one as the application runs them), a strand that
// stands for the hub's and a pool for blocking work.
class GitTest : public ::testing::Test {
protected:
    explicit GitTest(int threads = 2);
    ~GitTest() override;

    const std::filesystem::path& home() const { return home_.path(); }
    boost::asio::any_io_executor services() { return context_.get_executor(); }
    boost::asio::thread_pool::executor_type blocking() { return blockingPool_.get_executor(); }

    // Runs a coroutine on the hub's strand and waits for its result.
    template <class T>
    T await(boost::asio::awaitable<T> task) {
        auto future = boost::asio::co_spawn(hubStrand_, std::move(task), boost::asio::use_future);
        if (future.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
            throw std::runtime_error("timed out");
        }
        return future.get();
    }

    // Runs git in `folder` and returns its standard output; a failing run fails the test.
    std::string git(const std::filesystem::path& folder, std::vector<std::string> arguments);

    // A new repository on branch main with one commit holding `files` (path, content).
    std::filesystem::path makeRepository(const std::string& name,
                                         std::initializer_list<std::pair<std::string, std::string>> files);

private:
    testsupport::TemporaryHome home_;
    testsupport::ScopedEnv noSystemConfig_;
    testsupport::ScopedEnv globalConfig_;
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::any_io_executor hubStrand_;
    std::vector<std::thread> threads_;
    boost::asio::thread_pool blockingPool_{2};
};

} // namespace oriel::hub::testing
