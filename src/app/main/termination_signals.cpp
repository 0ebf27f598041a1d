/*
 * Carries signals to the event loop through a socket pair. The handler writes one byte to the
 * non-blocking pair, and a QSocketNotifier on the other end wakes the main thread, which drains
 * the pair and emits terminationRequested. The two ends live in file-scope variables because a
 * handler takes no context, so only one instance can work at a time. The destructor restores
 * default handling before it closes the ends.
 */
#include "app/main/termination_signals.hpp"

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace oriel::app {

namespace {

// The write end of the pair, for the handler: async-signal-safe work only.
int signalWriteEnd = -1;
int signalReadEnd = -1;

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int) {
    // The write may change errno, which the interrupted code could be reading; restoring it leaves
    // that code undisturbed.
    const int saved = errno;
    const char byte = 1;
    // The pair is non-blocking, so a full pair makes the write fail rather than block the handler;
    // the bytes already waiting still wake the notifier.
    [[maybe_unused]] const ssize_t written = ::write(signalWriteEnd, &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        throw std::runtime_error("cannot create the socket pair for termination signals");
    }
    signalReadEnd = ends[0];
    signalWriteEnd = ends[1];
    notifier_ = std::make_unique<QSocketNotifier>(signalReadEnd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Reads until the pair is empty, so several signals that arrive together give one
        // emission.
        while (::read(signalReadEnd, bytes, sizeof bytes) > 0) {
        }
        Q_EMIT terminationRequested();
    });

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by these signals resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : handledSignals) {
        ::sigaction(number, &action, nullptr);
    }
}

// Default handling comes back first, so a signal that arrives late never writes to an end that is
// already closed.
TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : handledSignals) {
        ::sigaction(number, &action, nullptr);
    }
    // The notifier goes before the descriptor it watches is closed.
    notifier_.reset();
    ::close(signalReadEnd);
    ::close(signalWriteEnd);
    signalReadEnd = signalWriteEnd = -1;
}

} // namespace oriel::app
