#pragma once

#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace oriel::app {

// The io_context on which every service of the bridge runs, with its worker threads. The application
// makes one and keeps it for the life of the process; it must outlive the controller.
class ServicesRuntime {
public:
    // At least two threads, so that blocking work on one service does not stall the others; as many
    // again for the blocking pool.
    explicit ServicesRuntime(unsigned threadCount = 2);
    // Stops the context and the pool and joins their threads; work still queued is dropped.
    ~ServicesRuntime();

    ServicesRuntime(const ServicesRuntime&) = delete;
    ServicesRuntime& operator=(const ServicesRuntime&) = delete;

    boost::asio::any_io_executor executor() { return context_.get_executor(); }
    // A pool of its own for work that blocks (file reads, the sidecar's socket, settings writes), so
    // that it never holds up the services.
    boost::asio::any_io_executor blockingExecutor() { return blocking_.get_executor(); }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    boost::asio::thread_pool blocking_;
};

} // namespace oriel::app
