#pragma once

#include <chrono>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace oriel::app {

// The io_context on which every service of the bridge runs, with its thread, and the pools for work
// that blocks. The application makes one and keeps it for the life of the process; it must outlive the
// controller.
//
// The services share one thread: none of them blocks it (files, images and the sidecar's waits are the
// pools' or asynchronous), and handing work between their strands then wakes no other thread: a message
// streamed to many clients costs little per client.
class ServicesRuntime {
public:
    ServicesRuntime();
    // Stops the context and joins its thread, dropping what is still queued there; lets the pools' work
    // end and joins their threads.
    ~ServicesRuntime();

    ServicesRuntime(const ServicesRuntime&) = delete;
    ServicesRuntime& operator=(const ServicesRuntime&) = delete;

    boost::asio::any_io_executor executor() { return context_.get_executor(); }
    // A pool of its own for short work that blocks (listings, transcript reads, settings writes), so that
    // it never holds up the services.
    boost::asio::any_io_executor blockingExecutor() { return blocking_.get_executor(); }
    // Another for work that can block for long (file previews and image decoding, deletions), so that it
    // never holds up the short work.
    boost::asio::any_io_executor longWorkExecutor() { return longWork_.get_executor(); }

    // For quitting: ends the child processes that the services still run (each with its group, SIGTERM
    // and SIGKILL once its grace has passed), and any launched later, and waits until none is left or
    // `deadline` has passed; whether none is left. Never call it on the services' thread.
    bool endChildProcesses(std::chrono::steady_clock::time_point deadline);

private:
    // Declared first so that they go last: what the context still holds at its end (a service it frees)
    // may refer to the pools' strands.
    boost::asio::thread_pool blocking_;
    boost::asio::thread_pool longWork_;
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

} // namespace oriel::app
