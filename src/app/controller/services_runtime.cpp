#include "app/controller/services_runtime.hpp"

#include "platform/child_process.hpp"

namespace oriel::app {

namespace {

constexpr unsigned blockingThreads = 2;
// Previews and deletions of several clients at once each get a thread.
constexpr unsigned longWorkThreads = 4;

} // namespace

ServicesRuntime::ServicesRuntime()
    : blocking_(blockingThreads)
    , longWork_(longWorkThreads)
    , context_(1) // run by one thread: what its strands post to each other stays on it
    , work_(boost::asio::make_work_guard(context_))
    , thread_([this] { context_.run(); }) {}

bool ServicesRuntime::endChildProcesses(std::chrono::steady_clock::time_point deadline) {
    return platform::endChildProcesses(context_, deadline);
}

ServicesRuntime::~ServicesRuntime() {
    work_.reset();
    context_.stop();
    thread_.join();
    // The pools' work runs to its end rather than being dropped: dropped, it would be destroyed with the
    // pool, after the context whose strands it may refer to.
    longWork_.join();
    blocking_.join();
}

} // namespace oriel::app
