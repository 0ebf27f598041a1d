/*
 * Drives a python3 process running ws_companion.py over two pipes: command writes one JSON object
 * per line to its standard input, and a reader thread turns each line it prints into a
 * CompanionEvent appended to events_. events_ and ended_ are shared under mutex_, and changed_
 * wakes the waits. Each call that expects an answer records eventCount before sending, so its wait
 * ignores events caused by earlier commands. The destructor closes the child's input, waits for it
 * to exit, and only then joins the reader, which stops at the pipe's end of file.
 */
#include "companion_client.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

// Lets posix_spawn hand the test's own environment to the child.
extern char** environ;

namespace oriel::transport::test {
namespace {

// The one limit for every wait and for the child's exit in the destructor.
constexpr auto patience = std::chrono::seconds(60);

// The line must be a JSON object with string "event" and "client", or boost throws. The text comes
// from "text", else "error". The code comes from "status", else from a non-null "code". Any field
// that is absent stays empty or 0.
CompanionEvent parseEvent(const std::string& line) {
    const auto value = boost::json::parse(line).as_object();
    CompanionEvent event;
    event.event = value.at("event").as_string().c_str();
    event.client = value.at("client").as_string().c_str();
    if (const auto* text = value.if_contains("text")) {
        event.text = text->as_string().c_str();
    } else if (const auto* error = value.if_contains("error")) {
        event.text = error->as_string().c_str();
    }
    if (const auto* code = value.if_contains("status")) {
        event.code = code->to_number<std::int64_t>();
    } else if (const auto* closeCode = value.if_contains("code"); closeCode && !closeCode->is_null()) {
        event.code = closeCode->to_number<std::int64_t>();
    }
    return event;
}

} // namespace

CompanionClient::CompanionClient() {
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps these descriptors out of any spawned program. The dup2 copies at 0 and 1
    // lose the flag, so the child holds only those.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string script = std::string(ORIEL_FIXTURES_DIR) + "/ws_companion.py";
    const char* argv[] = {"/usr/bin/python3", script.c_str(), nullptr};
    // posix_spawn does no PATH search, so argv[0] must be the full path. It returns an error
    // number instead of setting errno.
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The child's ends were closed just above in both outcomes, so once the child exits, the
    // reader sees end of file instead of blocking forever.
    if (spawned != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        throw std::runtime_error("cannot start /usr/bin/python3");
    }
    input_ = toChild[1];
    output_ = fromChild[0];
    // The thread starts last, after both descriptors are set. If anything before it throws, no
    // thread exists to join.
    reader_ = std::thread([this] { readEvents(); });
}

// Closing input_ gives the child end of file on its standard input. The child is polled every 20
// ms for up to a minute, then killed.
CompanionClient::~CompanionClient() {
    ::close(input_);
    // Asked to end by the end of its input; killed when it does not within the time.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    // waitpid returns 0 while the child runs. Reaping it or an error ends the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader_.join();
    ::close(output_);
}

// Bytes go into pending because a line can span reads. For example, reads "A\nB" then "C\n" parse
// "A", keep "B", then parse "BC". Each chunk's complete lines are parsed before the lock is taken,
// so waits are notified once per chunk.
void CompanionClient::readEvents() {
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(output_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // 0 means end of file: the child exited or closed its output.
        if (count <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t start = 0;
        std::vector<CompanionEvent> parsed;
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            parsed.push_back(parseEvent(pending.substr(start, end - start)));
            start = end + 1;
        }
        pending.erase(0, start);
        if (!parsed.empty()) {
            const std::lock_guard lock(mutex_);
            events_.insert(events_.end(), parsed.begin(), parsed.end());
            changed_.notify_all();
        }
    }
    // ended_ lets every wait stop at once instead of running out the minute.
    const std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void CompanionClient::command(const boost::json::object& command) {
    const auto line = boost::json::serialize(command) + "\n";
    std::size_t written = 0;
    // Loops over short writes. A failed or zero-byte write throws.
    while (written < line.size()) {
        const ssize_t count = ::write(input_, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            throw std::runtime_error("the companion stopped reading its commands");
        }
        written += static_cast<std::size_t>(count);
    }
}

std::size_t CompanionClient::eventCount() const {
    const std::lock_guard lock(mutex_);
    return events_.size();
}

// Scans events_ from index `from` on every wakeup and returns the first match. When nothing
// matches, the predicate still ends the wait once ended_ is set. found then stays empty, which is
// treated like a timeout and throws.
CompanionEvent CompanionClient::waitFor(const std::function<bool(const CompanionEvent&)>& matches,
                                        std::size_t from) const {
    std::unique_lock lock(mutex_);
    CompanionEvent found;
    const bool seen = changed_.wait_for(lock, patience, [&] {
        for (std::size_t index = from; index < events_.size(); ++index) {
            if (matches(events_[index])) {
                found = events_[index];
                return true;
            }
        }
        return ended_;
    });
    if (!seen || found.event.empty()) {
        throw std::runtime_error("the companion did not report what the test waits for");
    }
    return found;
}

CompanionEvent CompanionClient::connect(const std::string& client, std::uint16_t port, const Headers& headers,
                                        bool read) {
    // Each header travels as a two-string array [name, value].
    boost::json::array list;
    for (const auto& [name, value] : headers) {
        list.push_back(boost::json::array{boost::json::string(name), boost::json::string(value)});
    }
    const auto from = eventCount();
    command({{"connect", client}, {"port", port}, {"headers", std::move(list)}, {"read", read}});
    return waitFor(
        [&](const CompanionEvent& event) {
            return event.client == client &&
                   (event.event == "open" || event.event == "refused" || event.event == "error");
        },
        from);
}

CompanionEvent CompanionClient::send(const std::string& client, boost::json::object command) {
    const auto from = eventCount();
    // The command is taken by value so the "send" key can be added to the caller's text or texts.
    command["send"] = client;
    this->command(command);
    return waitFor(
        [&](const CompanionEvent& event) {
            return event.client == client && (event.event == "sent" || event.event == "error");
        },
        from);
}

CompanionEvent CompanionClient::sendText(const std::string& client, const std::string& text) {
    return send(client, {{"text", text}});
}

CompanionEvent CompanionClient::sendTexts(const std::string& client, const std::vector<std::string>& texts) {
    boost::json::array array;
    for (const auto& text : texts) {
        array.emplace_back(text);
    }
    return send(client, {{"texts", std::move(array)}});
}

CompanionEvent CompanionClient::ping(const std::string& client) {
    const auto from = eventCount();
    command({{"wsping", client}});
    return waitFor(
        [&](const CompanionEvent& event) {
            return event.client == client && (event.event == "pong" || event.event == "error");
        },
        from);
}

// Neither close nor abort waits; waitForClose reports the outcome.
void CompanionClient::close(const std::string& client) {
    command({{"close", client}});
}

void CompanionClient::abort(const std::string& client) {
    command({{"abort", client}});
}

void CompanionClient::openSilent(const std::string& client, std::uint16_t port) {
    const auto from = eventCount();
    command({{"silent", client}, {"port", port}});
    // Only "open" matches, so a refusal or error runs the wait to its end and throws.
    waitFor([&](const CompanionEvent& event) { return event.client == client && event.event == "open"; },
            from);
}

// Counts from the first event, not from any command.
std::vector<std::string> CompanionClient::messages(const std::string& client) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& event : events_) {
        if (event.client == client && event.event == "message") {
            texts.push_back(event.text);
        }
    }
    return texts;
}

std::vector<std::string> CompanionClient::waitForMessages(const std::string& client,
                                                          std::size_t count) const {
    std::unique_lock lock(mutex_);
    std::vector<std::string> texts;
    // The list is rebuilt on every wakeup. On timeout or end of output it may hold fewer than
    // `count` texts, or more, so callers check its size.
    changed_.wait_for(lock, patience, [&] {
        texts.clear();
        for (const auto& event : events_) {
            if (event.client == client && event.event == "message") {
                texts.push_back(event.text);
            }
        }
        return texts.size() >= count || ended_;
    });
    return texts;
}

std::int64_t CompanionClient::waitForClose(const std::string& client) const {
    try {
        // Starts at index 0, so a close reported before this call is still found. The code is 0
        // when the close carried none.
        return waitFor(
                   [&](const CompanionEvent& event) {
                       return event.client == client && event.event == "closed";
                   },
                   0)
            .code;
    } catch (const std::runtime_error&) {
        return -1;
    }
}

} // namespace oriel::transport::test
