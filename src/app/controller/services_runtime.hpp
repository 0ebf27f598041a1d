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
    // Stops the context and joins its threads, dropping what is still queued there; lets the pool's work
    // end and joins its threads.
    ~ServicesRuntime();

    ServicesRuntime(const ServicesRuntime&) = delete;
    ServicesRuntime& operator=(const ServicesRuntime&) = delete;

    boost::asio::any_io_executor executor() { return context_.get_executor(); }
    // A pool of its own for work that blocks (file reads, the sidecar's socket, settings writes), so
    // that it never holds up the services.
    boost::asio::any_io_executor blockingExecutor() { return blocking_.get_executor(); }

private:
    // Declared first so that it goes last: what the context still holds at its end (a service it frees)
    // may refer to the pool's strands.
    boost::asio::thread_pool blocking_;
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

} // namespace oriel::app
