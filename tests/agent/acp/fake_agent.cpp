/*
 * Provides test helpers for running an ACPClient against a fake agent. FakeAgentHome makes a
 * temporary home holding a scenario file, and reads back the JSON-lines files the fake writes
 * about its launches and the lines it received. EventRecorder collects client events under a mutex
 * and wakes waiters. ClientHarness runs an io_context on two threads, kept alive by a work guard;
 * its destructor stops the client, drains the strand, then stops the context and joins. Two
 * functions check whether a pid exists and read its state.
 */
#include "fake_agent.hpp"

#include "platform/json_text.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/json/serialize.hpp>

namespace oriel::agent::testing {
namespace {

namespace fs = std::filesystem;

// The complete lines of a file that the fake may be appending to: a last line without its line feed
// is still being written and is left for the next read.
std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    // getline sets eof only when it reaches end of file without a line feed, so the !file.eof()
    // test drops exactly the unfinished last line; empty lines are skipped.
    for (std::string line; std::getline(file, line) && !file.eof();) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace

FakeAgentHome::FakeAgentHome()
    : home_(fs::temp_directory_path() / "oriel-acp-") {
    fs::create_directories(home() / "fake-agy");
    // An empty scenario object is written at once, so a scenario file exists before any test
    // writes its own.
    writeScenario(boost::json::object{});
}

void FakeAgentHome::installAgent() {
    const auto bin = home() / ".gemini" / "bin";
    fs::create_directories(bin);
    // Overwriting an existing copy lets installAgent run more than once in a test.
    fs::copy_file(fs::path(ORIEL_FIXTURES_DIR) / "fake_agy.py", bin / "agy",
                  fs::copy_options::overwrite_existing);
    fs::permissions(bin / "agy", fs::perms::owner_all);
}

void FakeAgentHome::writeScenario(const boost::json::value& scenario) {
    std::ofstream(home() / "fake-agy" / "scenario.json") << boost::json::serialize(scenario);
}

std::vector<boost::json::object> FakeAgentHome::launches() const {
    std::vector<boost::json::object> result;
    for (const auto& line : readLines(home() / "fake-agy" / "launches.jsonl")) {
        // Each launch line is parsed as one JSON object.
        result.push_back(platform::parseJson(line)->get_object());
    }
    return result;
}

std::vector<FakeAgentHome::Received> FakeAgentHome::received() const {
    std::vector<Received> result;
    for (const auto& line : readLines(home() / "fake-agy" / "received.jsonl")) {
        const auto record = platform::parseJson(line)->get_object();
        // The received line is itself JSON text stored as a string; when it does not parse to an
        // object, the entry keeps its pid with an empty message instead of being dropped.
        const auto message = platform::parseJson(record.at("line").as_string());
        result.push_back({static_cast<long>(record.at("pid").as_int64()),
                          message && message->is_object() ? message->get_object() : boost::json::object{}});
    }
    return result;
}

std::vector<boost::json::object> FakeAgentHome::receivedWithMethod(const std::string& method) const {
    std::vector<boost::json::object> result;
    for (const auto& entry : received()) {
        if (platform::stringMember(entry.message, "method") == method) {
            result.push_back(entry.message);
        }
    }
    return result;
}

void EventRecorder::add(const ACPEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    // notify_all wakes every waitFor so each can recheck its count.
    changed_.notify_all();
}

std::vector<ACPEvent> EventRecorder::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<ACPEvent> EventRecorder::waitFor(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // The wait ends after 60 seconds even with fewer events, so callers must check the size of
    // what is returned.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= count; });
    return events_;
}

// client_ is built from context_'s executor, which works because context_ is declared first; the
// work guard keeps both run() calls from returning while no work is queued.
ClientHarness::ClientHarness()
    : client_(std::make_shared<ACPClient>(context_.get_executor()))
    , work_(boost::asio::make_work_guard(context_)) {
    // The handler captures this; the destructor joins the threads before members are destroyed, so
    // no event reaches a destroyed recorder.
    client_->setEventHandler([this](const ACPEvent& event) { recorder_.add(event); });
    for (int i = 0; i < 2; ++i) {
        threads_.emplace_back([this] { context_.run(); });
    }
}

ClientHarness::~ClientHarness() {
    // The order matters: stop the client, let its queued strand work run, drop the work guard,
    // stop the context, and only then join both threads.
    client_->stop();
    settle();
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void ClientHarness::settle() {
    for (int round = 0; round < 3; ++round) {
        std::promise<void> done;
        // Each round posts a marker to the strand and waits for it, for at most 60 seconds; three
        // rounds also let work posted by earlier handlers run.
        boost::asio::post(client_->strand(), [&done] { done.set_value(); });
        done.get_future().wait_for(std::chrono::seconds(60));
    }
}

bool processExists(long pid) {
    // Signal 0 sends nothing and only checks the pid, so a zombie still counts as existing.
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

char processState(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The state letter follows the command name in parentheses and one space; the last ')' is used
    // because a name may contain one. For example, "123 (agy acp) S 1" gives 'S'; a missing file
    // gives an empty line and '?'.
    const auto end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

} // namespace oriel::agent::testing
