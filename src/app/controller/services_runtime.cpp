#include "app/controller/services_runtime.hpp"

#include <algorithm>

namespace oriel::app {

namespace {

// Previews and deletions of several clients at once each get a thread.
constexpr unsigned longWorkThreads = 4;

} // namespace

ServicesRuntime::ServicesRuntime(unsigned threadCount)
    : blocking_(std::max(threadCount, 2u))
    , longWork_(longWorkThreads)
    , work_(boost::asio::make_work_guard(context_)) {
    const unsigned count = std::max(threadCount, 2u);
    threads_.reserve(count);
    for (unsigned index = 0; index < count; ++index) {
        threads_.emplace_back([this] { context_.run(); });
    }
}

ServicesRuntime::~ServicesRuntime() {
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) {
        thread.join();
    }
    // The pools' work runs to its end rather than being dropped: dropped, it would be destroyed with the
    // pool, after the context whose strands it may refer to.
    longWork_.join();
    blocking_.join();
}

} // namespace oriel::app
