#pragma once

#include "platform/environment.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace oriel::platform {

struct ChildGroup;

// What to give a child as one of its standard streams.
enum class ChildStream {
    null, // /dev/null
    pipe, // a pipe to this process
};

struct ChildProcessSpec {
    std::string executable;                      // a path; no PATH search
    std::vector<std::string> arguments;          // after argv[0], which is the executable
    std::optional<Environment> environment;      // none: this process's own environment
    std::optional<std::string> workingDirectory; // none: this process's own
    ChildStream standardInput = ChildStream::null;
    ChildStream standardOutput = ChildStream::pipe;
    ChildStream standardError = ChildStream::null;
    // How long it is given to end once asked (SIGTERM), before it is killed (SIGKILL), when something
    // other than a caller of `terminateWithin` ends it: a bound of `collectOutput`, `endChildProcesses`.
    std::chrono::steady_clock::duration terminationGrace = std::chrono::seconds(3);
};

// One child process. It leads a process group of its own, which holds whatever it starts (hooks,
// filters, tools): every signal that ends it goes to that whole group. The child inherits no descriptor
// beyond its three standard streams, is killed when the thread that launched it ends (so the
// io_context's threads must live as long as the bridge), and is always reaped: by `waitForExit`, or by
// the destructor, which kills a child that is still running, with its group, and waits for it. Use it
// from one strand; the pipes' handlers run on the executor given at launch.
class ChildProcess {
public:
    // Launches the child; throws std::system_error when the system refuses (the executable missing or
    // not executable included).
    ChildProcess(const boost::asio::any_io_executor& executor, const ChildProcessSpec& spec);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Whether the child has not ended yet.
    bool isRunning() const;

    // The exit status once `waitForExit` has seen the end: the exit code, or the number of the
    // signal that killed the child.
    std::optional<int> exitStatus() const { return exitStatus_; }

    // Writes all the bytes to the child's standard input, waiting without blocking the thread while
    // the pipe is full. False when there is no such pipe, it was closed meanwhile or the write failed
    // (a child that closed its input never raises SIGPIPE). Keep the object alive until it returns,
    // and start one write at a time: two would interleave.
    boost::asio::awaitable<bool> writeStandardInput(std::string bytes);
    // Ends a write in progress, which then returns false.
    void closeStandardInput();

    // The read ends of the output pipes; null when that stream is not a pipe.
    boost::asio::posix::stream_descriptor* standardOutput() { return stdout_ ? &*stdout_ : nullptr; }
    boost::asio::posix::stream_descriptor* standardError() { return stderr_ ? &*stderr_ : nullptr; }

    // Waits until the child ends, reaps it and returns its exit status (at once when already known).
    boost::asio::awaitable<int> waitForExit();

    // Asks the child and its group to end (SIGTERM) / ends them (SIGKILL); nothing once the child has
    // been reaped.
    void terminate();
    void kill();

    // The executor given at launch.
    boost::asio::any_io_executor executor() const { return pidfd_.get_executor(); }

    // The grace of its spec.
    std::chrono::steady_clock::duration terminationGrace() const;

private:
    friend void terminateWithin(const std::shared_ptr<ChildProcess>& child,
                                std::chrono::steady_clock::duration grace);

    void signal(int number);
    void reap(bool block);

    pid_t pid_ = -1;
    std::shared_ptr<ChildGroup> group_;
    std::optional<boost::asio::posix::stream_descriptor> stdin_; // non-blocking
    std::optional<boost::asio::posix::stream_descriptor> stdout_;
    std::optional<boost::asio::posix::stream_descriptor> stderr_;
    mutable boost::asio::posix::stream_descriptor pidfd_;
    std::optional<int> exitStatus_;
};

// Asks the child and its group to end (SIGTERM), and kills what is left of the group (SIGKILL) once
// `grace` has passed, also when the child itself has ended meanwhile (a hook or tool it started may not
// have). Only the first call for a child does anything, and none once it has been reaped. Reaping it is
// left to whoever waits for its exit. Call it on the child's executor.
void terminateWithin(const std::shared_ptr<ChildProcess>& child, std::chrono::steady_clock::duration grace);

// Ends every child launched on `context` that has not ended yet, as `terminateWithin` does with the
// grace of its spec, and waits until each has ended (its group emptied or killed) or `deadline` has
// passed; whether all have. A child launched on the context from then on is ended at once. For the
// end of the application: it blocks, so never call it on one of the context's threads.
bool endChildProcesses(boost::asio::execution_context& context,
                       std::chrono::steady_clock::time_point deadline);

// Reads the child's standard output chunk by chunk, handing each to `onChunk`, until its end, or, once
// the child has ended, until the bytes it left in the pipe are read (a grandchild that keeps the pipe
// open does not hold this up); then returns the exit status. Runs on the pipes' executor.
boost::asio::awaitable<int> pumpStandardOutput(std::shared_ptr<ChildProcess> child,
                                               std::function<void(std::string_view)> onChunk);

// How much of one output stream is kept, and what comes of the rest.
struct OutputBound {
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
    // Past `maxBytes` the stream is no longer read and the child is ended (`terminateWithin`, with the
    // grace of its spec); otherwise the rest is read and dropped, and the child runs on.
    bool endsChild = false;
};

struct OutputBounds {
    OutputBound standardOutput;
    OutputBound standardError;
};

// The standard output and standard error of a child (each may be a pipe or not), as far as their
// bounds, and its status.
struct ChildOutput {
    std::string standardOutput;
    std::string standardError;
    int status = 0;
    // Whether the stream went past its bound: what it holds is only its start.
    bool standardOutputCut = false;
    bool standardErrorCut = false;
};

// Runs a launched child to its end and collects what it wrote. A stream is read at most one byte
// beyond its bound (which tells a cut from an end) unless the rest is to be dropped.
boost::asio::awaitable<ChildOutput> collectOutput(std::shared_ptr<ChildProcess> child,
                                                  OutputBounds bounds = {});

} // namespace oriel::platform
