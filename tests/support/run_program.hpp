/*
 * Runs one program synchronously on a private io_context in the calling thread and hands back what
 * it printed, or turns a non-zero exit status into an exception that carries the program's
 * standard error.
 */
#pragma once

#include "platform/child_process.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace oriel::testsupport {

// Runs a program to its end and returns its standard output; throws when it fails.
inline std::string runProgram(const std::vector<std::string>& argv) {
    boost::asio::io_context context;
    platform::ChildProcessSpec spec;
    // argv must hold at least the executable, because front() and begin() + 1 are used without a
    // check.
    spec.executable = argv.front();
    spec.arguments.assign(argv.begin() + 1, argv.end());
    // Standard error is piped so that its text can be put into the exception below.
    spec.standardError = platform::ChildStream::pipe;
    auto child = std::make_shared<platform::ChildProcess>(context.get_executor(), spec);
    auto future = boost::asio::co_spawn(context, platform::collectOutput(child), boost::asio::use_future);
    // run() returns once collectOutput has finished, since nothing else is queued on this context.
    context.run();
    // get() rethrows any error raised while starting or reading the child.
    const auto output = future.get();
    if (output.status != 0) {
        throw std::runtime_error(argv.front() + " failed: " + output.standardError);
    }
    return output.standardOutput;
}

} // namespace oriel::testsupport
