#include "app/controller/services_runtime.hpp"

#include <algorithm>

namespace oriel::app {

ServicesRuntime::ServicesRuntime(unsigned threadCount)
    : blocking_(std::max(threadCount, 2u))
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
    // The pool's work (short file and socket work) runs to its end rather than being dropped: dropped,
    // it would be destroyed with the pool, after the context whose strands it may refer to.
    blocking_.join();
}

} // namespace oriel::app
