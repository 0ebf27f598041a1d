#pragma once

#include "platform/shielded_spawn.hpp"

#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace oriel::hub::GitInspector {

// Runs blocking file work (a call that returns a value) on `blockingExecutor` and returns an awaitable
// of its result; the awaiting coroutine resumes on its own executor. Like a git run, started work
// goes to its end whatever happens to the caller.
template <class Work>
auto onBlockingExecutor(const boost::asio::any_io_executor& blockingExecutor, Work work) {
    using Result = std::invoke_result_t<Work&>;
    return platform::spawnShielded(
        blockingExecutor,
        [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> { co_return work(); });
}

} // namespace oriel::hub::GitInspector
