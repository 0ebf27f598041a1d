#include "app/controller/services_runtime.hpp"

#include <algorithm>

namespace oriel::app {

ServicesRuntime::ServicesRuntime(unsigned threadCount)
    : work_(boost::asio::make_work_guard(context_))
    , blocking_(std::max(threadCount, 2u)) {
    const unsigned count = std::max(threadCount, 2u);
    threads_.reserve(count);
    for (unsigned index = 0; index < count; ++index) {
        threads_.emplace_back([this] { context_.run(); });
    }
}

ServicesRuntime::~ServicesRuntime() {
    work_.reset();
    context_.stop();
    blocking_.stop();
    for (auto& thread : threads_) {
        thread.join();
    }
    blocking_.join();
}

} // namespace oriel::app
