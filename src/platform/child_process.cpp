#include "platform/child_process.hpp"

#include "platform/child_groups.hpp"
#include "platform/outcome_latch.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <map>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace oriel::platform {
namespace {

namespace asio = boost::asio;

[[noreturn]] void throwErrno(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

pid_t waitForChild(pid_t pid, int& raw, int options) {
    pid_t result = 0;
    do {
        result = ::waitpid(pid, &raw, options);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Reaps a child whose status nobody needs.
void waitBlocking(pid_t pid) {
    int raw = 0;
    waitForChild(pid, raw, 0);
}

// Moves a descriptor above the three standard ones, so that placing the child's streams on 0, 1 and 2
// never overwrites another of them.
UniqueFd aboveStandardStreams(UniqueFd fd) {
    if (fd.get() >= 3) {
        return fd;
    }
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        throwErrno(errno, "fcntl");
    }
    return UniqueFd{moved};
}

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throwErrno(errno, "pipe2");
    }
    return Pipe{aboveStandardStreams(UniqueFd{fds[0]}), aboveStandardStreams(UniqueFd{fds[1]})};
}

UniqueFd openDevNull() {
    const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        throwErrno(errno, "open /dev/null");
    }
    return aboveStandardStreams(UniqueFd{fd});
}

int statusFromWait(int raw) {
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    if (WIFSIGNALED(raw)) {
        return WTERMSIG(raw);
    }
    return raw;
}

// One write that fails rather than raise SIGPIPE on a pipe whose reader is gone: the signal is blocked
// on this thread for the call, and taken back when the call raised it.
ssize_t writeWithoutSigpipe(int fd, std::string_view bytes) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t count;
    do {
        count = ::write(fd, bytes.data(), bytes.size());
    } while (count < 0 && errno == EINTR);
    const int error = errno;
    if (count < 0 && error == EPIPE && !alreadyPending) {
        const timespec zero{};
        ::sigtimedwait(&pipeSignal, nullptr, &zero);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return count;
}

// The soft limit on open descriptors: none of ours is at or above it.
int openDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return static_cast<int>(::sysconf(_SC_OPEN_MAX));
    }
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
}

[[noreturn]] void failInChild(int errorFd) {
    const int error = errno;
    [[maybe_unused]] auto written = ::write(errorFd, &error, sizeof error);
    ::_exit(127);
}

// In the child between fork and exec: async-signal-safe calls only. Reports errno on `errorFd`.
[[noreturn]] void execChild(pid_t parent, const std::array<int, 3>& streams, int errorFd, int descriptorLimit,
                            const char* directory, const char* executable, char* const* argv,
                            char* const* envp) {
    auto fail = [errorFd]() { failInChild(errorFd); };
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        fail();
    }
    if (::getppid() != parent) {
        ::_exit(127); // the parent is already gone
    }
    // A group of its own, led by the child, holds all that it starts: ending the group ends them too.
    if (::setpgid(0, 0) != 0) {
        fail();
    }
    for (int number = 1; number < NSIG; ++number) {
        ::signal(number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int target = 0; target < 3; ++target) {
        if (::dup2(streams[target], target) < 0) {
            fail();
        }
    }
    if (directory != nullptr && ::chdir(directory) != 0) {
        fail();
    }
    // Nothing beyond stdio survives exec; the error pipe is close-on-exec and stays until then.
    const bool closed =
        (errorFd <= 3 || ::syscall(SYS_close_range, 3U, static_cast<unsigned>(errorFd - 1), 0U) == 0) &&
        ::syscall(SYS_close_range, static_cast<unsigned>(errorFd + 1), ~0U, 0U) == 0;
    if (!closed) {
        // A kernel without close_range: one by one, up to the limit on descriptors.
        for (int fd = 3; fd < descriptorLimit; ++fd) {
            if (fd != errorFd) {
                ::close(fd);
            }
        }
    }
    ::execve(executable, argv, envp);
    failInChild(errorFd);
}

struct ExitWatch {
    explicit ExitWatch(const asio::any_io_executor& executor)
        : status(executor) {}
    bool ended = false;
    std::map<int, std::size_t> waitingAtExit; // by descriptor: the bytes each pipe held at the exit
    OutcomeLatch<int> status;
};

std::size_t bytesWaiting(asio::posix::stream_descriptor& pipe) {
    int count = 0;
    return ::ioctl(pipe.native_handle(), FIONREAD, &count) == 0 && count > 0 ? static_cast<std::size_t>(count)
                                                                             : 0;
}

asio::awaitable<void> watchExit(std::shared_ptr<ChildProcess> child, std::shared_ptr<ExitWatch> watch) {
    const int status = co_await child->waitForExit();
    watch->ended = true;
    boost::system::error_code ignored;
    for (auto* pipe : {child->standardOutput(), child->standardError()}) {
        if (pipe) {
            watch->waitingAtExit[pipe->native_handle()] = bytesWaiting(*pipe);
            pipe->cancel(ignored);
        }
    }
    watch->status.setValue(status);
}

// Takes one chunk read from a pipe and says how many more bytes to read at most; 0 ends the reading.
using ChunkSink = std::function<std::size_t(std::string_view)>;

// Reads a pipe to its end, or until the sink wants no more; once the child has ended, only what the
// pipe held then, so that a grandchild that keeps writing to it cannot keep the reader going.
asio::awaitable<void> readToEnd(asio::posix::stream_descriptor& pipe, std::shared_ptr<ExitWatch> watch,
                                ChunkSink onChunk) {
    std::vector<char> buffer(64 * 1024);
    std::size_t wanted = buffer.size();
    for (;;) {
        if (watch->ended) {
            boost::system::error_code error;
            pipe.non_blocking(true, error);
            for (std::size_t left = watch->waitingAtExit[pipe.native_handle()]; left > 0;) {
                const std::size_t count = pipe.read_some(
                    asio::buffer(buffer.data(), std::min({left, wanted, buffer.size()})), error);
                if (count > 0) {
                    wanted = onChunk({buffer.data(), count});
                    left -= count;
                }
                if (error || count == 0 || wanted == 0) {
                    break;
                }
            }
            co_return;
        }
        auto [error, count] =
            co_await pipe.async_read_some(asio::buffer(buffer.data(), std::min(wanted, buffer.size())),
                                          asio::as_tuple(asio::use_awaitable));
        if (count > 0) {
            wanted = onChunk({buffer.data(), count});
            if (wanted == 0) {
                co_return;
            }
        }
        if (error == asio::error::operation_aborted) {
            continue;
        }
        if (error) {
            co_return;
        }
    }
}

// What is kept of one stream within its bound.
struct BoundedStream {
    OutputBound bound;
    std::string& kept;
    bool& cut;

    // Up to one byte past the bound, which tells a cut from an end; then whole buffers while the rest
    // is read and dropped, or nothing.
    std::size_t take(std::string_view chunk) {
        if (!cut) {
            const std::size_t room = bound.maxBytes - kept.size();
            if (chunk.size() <= room) {
                kept.append(chunk);
                return room - chunk.size() + 1;
            }
            kept.append(chunk.substr(0, room));
            cut = true;
        }
        return bound.endsChild ? 0 : std::numeric_limits<std::size_t>::max();
    }
};

} // namespace

ChildProcess::ChildProcess(const asio::any_io_executor& executor, const ChildProcessSpec& spec)
    : pidfd_(executor) {
    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(spec.arguments.size() + 1);
    argumentTexts.push_back(spec.executable);
    argumentTexts.insert(argumentTexts.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentTexts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environmentTexts =
        environmentEntries(spec.environment ? *spec.environment : currentEnvironment());
    std::vector<char*> envp;
    for (auto& text : environmentTexts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    UniqueFd devNull;
    auto nullFd = [&devNull]() {
        if (devNull.get() < 0) {
            devNull = openDevNull();
        }
        return devNull.get();
    };
    std::optional<Pipe> inPipe, outPipe, errPipe;
    std::array<int, 3> streams{};
    if (spec.standardInput == ChildStream::pipe) {
        inPipe = makePipe();
        // Only our end, so that writing never holds up a thread; the child's stays blocking.
        if (::fcntl(inPipe->writeEnd.get(), F_SETFL, O_NONBLOCK) != 0) {
            throwErrno(errno, "fcntl");
        }
        streams[0] = inPipe->readEnd.get();
    } else {
        streams[0] = nullFd();
    }
    if (spec.standardOutput == ChildStream::pipe) {
        outPipe = makePipe();
        streams[1] = outPipe->writeEnd.get();
    } else {
        streams[1] = nullFd();
    }
    if (spec.standardError == ChildStream::pipe) {
        errPipe = makePipe();
        streams[2] = errPipe->writeEnd.get();
    } else {
        streams[2] = nullFd();
    }
    Pipe errorPipe = makePipe();

    const pid_t parent = ::getpid();
    const int descriptorLimit = openDescriptorLimit();
    const char* directory = spec.workingDirectory ? spec.workingDirectory->c_str() : nullptr;

    // No signal handler of ours may run in the child before exec.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        execChild(parent, streams, errorPipe.writeEnd.get(), descriptorLimit, directory,
                  argumentTexts[0].c_str(), argv.data(), envp.data());
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        throwErrno(forkError, "fork");
    }

    errorPipe.writeEnd.reset();
    int childError = 0;
    ssize_t got = 0;
    do {
        got = ::read(errorPipe.readEnd.get(), &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        waitBlocking(pid);
        throwErrno(childError, spec.executable.c_str());
    }

    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
    if (pidfd < 0) {
        const int error = errno;
        ::kill(-pid, SIGKILL);
        waitBlocking(pid);
        throwErrno(error, "pidfd_open");
    }
    pid_ = pid;
    pidfd_.assign(pidfd);
    auto& groups = ChildGroups::of(executor);
    group_ = std::make_shared<ChildGroup>(pid, executor, spec.terminationGrace, groups);
    groups.add(group_);
    if (inPipe) {
        stdin_.emplace(executor, inPipe->writeEnd.release());
    }
    if (outPipe) {
        stdout_.emplace(executor, outPipe->readEnd.release());
    }
    if (errPipe) {
        stderr_.emplace(executor, errPipe->readEnd.release());
    }
}

ChildProcess::~ChildProcess() {
    closeStandardInput();
    if (pid_ > 0 && !exitStatus_) {
        signal(SIGKILL);
        reap(true);
    }
}

bool ChildProcess::isRunning() const {
    if (exitStatus_ || pid_ <= 0) {
        return false;
    }
    // The pidfd becomes readable when the child ends; only that says it has ended.
    pollfd entry{pidfd_.native_handle(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready <= 0;
}

asio::awaitable<bool> ChildProcess::writeStandardInput(std::string bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
        if (!stdin_ || !stdin_->is_open()) {
            co_return false;
        }
        const ssize_t count = writeWithoutSigpipe(stdin_->native_handle(), rest);
        if (count >= 0) {
            rest.remove_prefix(static_cast<std::size_t>(count));
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            co_return false;
        }
        auto [error] = co_await stdin_->async_wait(asio::posix::descriptor_base::wait_write,
                                                   asio::as_tuple(asio::use_awaitable));
        if (error) {
            co_return false; // closed meanwhile
        }
    }
    co_return true;
}

void ChildProcess::closeStandardInput() {
    if (stdin_) {
        boost::system::error_code ignored;
        stdin_->close(ignored);
    }
}

asio::awaitable<int> ChildProcess::waitForExit() {
    while (!exitStatus_) {
        auto [error] = co_await pidfd_.async_wait(asio::posix::descriptor_base::wait_read,
                                                  asio::as_tuple(asio::use_awaitable));
        if (exitStatus_) {
            break;
        }
        if (error && error != asio::error::operation_aborted) {
            reap(true); // the watch itself failed: fall back to a blocking wait
            break;
        }
        reap(false);
    }
    co_return *exitStatus_;
}

void ChildProcess::terminate() {
    signal(SIGTERM);
}

void ChildProcess::kill() {
    signal(SIGKILL);
}

std::chrono::steady_clock::duration ChildProcess::terminationGrace() const {
    return group_->grace;
}

void ChildProcess::signal(int number) {
    // Until the child is reaped its pid cannot be reused, so the group is ours.
    if (pid_ > 0 && !exitStatus_) {
        ::kill(-pid_, number);
    }
}

void ChildProcess::reap(bool block) {
    int raw = 0;
    const pid_t result = waitForChild(pid_, raw, block ? 0 : WNOHANG);
    if (result == pid_) {
        exitStatus_ = statusFromWait(raw);
    } else if (result < 0) {
        exitStatus_ = -1; // not ours to reap any more; nothing left to wait for
    }
    if (exitStatus_ && group_) {
        group_->leaderReaped = true;
        group_->groups.settle(group_);
    }
}

void terminateWithin(const std::shared_ptr<ChildProcess>& child, std::chrono::steady_clock::duration grace) {
    if (child->group_ && !child->exitStatus_) {
        endGroup(child->group_, grace);
    }
}

bool endChildProcesses(asio::execution_context& context, std::chrono::steady_clock::time_point deadline) {
    return asio::use_service<ChildGroups>(context).endAll(deadline);
}

asio::awaitable<int> pumpStandardOutput(std::shared_ptr<ChildProcess> child,
                                        std::function<void(std::string_view)> onChunk) {
    auto executor = co_await asio::this_coro::executor;
    auto watch = std::make_shared<ExitWatch>(executor);
    asio::co_spawn(executor, watchExit(child, watch), asio::detached);
    if (auto* pipe = child->standardOutput()) {
        ChunkSink sink = [onChunk = std::move(onChunk)](std::string_view chunk) {
            onChunk(chunk);
            return std::numeric_limits<std::size_t>::max();
        };
        co_await readToEnd(*pipe, watch, std::move(sink));
    }
    co_return co_await watch->status.wait();
}

asio::awaitable<ChildOutput> collectOutput(std::shared_ptr<ChildProcess> child, OutputBounds bounds) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    auto watch = std::make_shared<ExitWatch>(executor);
    asio::co_spawn(executor, watchExit(child, watch), asio::detached);
    ChildOutput output;
    // Named callbacks: GCC 12 destroys twice a temporary converted in a co_await expression when the
    // frame is destroyed while suspended.
    auto sinkOf = [&child, &watch](BoundedStream stream) -> ChunkSink {
        return [stream, &child, &watch](std::string_view chunk) mutable {
            const std::size_t wanted = stream.take(chunk);
            if (wanted == 0 && !watch->ended) {
                terminateWithin(child, child->terminationGrace());
            }
            return wanted;
        };
    };
    ChunkSink appendOutput =
        sinkOf(BoundedStream{bounds.standardOutput, output.standardOutput, output.standardOutputCut});
    ChunkSink appendError =
        sinkOf(BoundedStream{bounds.standardError, output.standardError, output.standardErrorCut});
    auto* out = child->standardOutput();
    auto* err = child->standardError();
    if (out && err) {
        co_await (readToEnd(*out, watch, std::move(appendOutput)) &&
                  readToEnd(*err, watch, std::move(appendError)));
    } else if (out) {
        co_await readToEnd(*out, watch, std::move(appendOutput));
    } else if (err) {
        co_await readToEnd(*err, watch, std::move(appendError));
    }
    output.status = co_await watch->status.wait();
    co_return output;
}

} // namespace oriel::platform
