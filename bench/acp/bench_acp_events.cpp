// How fast the agent client turns the agent's streamed answer into events: the fake agent writes
// 100,000 "agent_message_chunk" notifications in answer to one prompt; the client parses every line and
// hands an event to its handler, on this thread.
#include "agent/acp/acp_client.hpp"
#include "support/temporary_home.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using oriel::agent::ACPClient;
using oriel::agent::ACPEvent;

constexpr int chunkCount = 100000;

// A temporary HOME with the fake agent and a scenario that streams the chunks.
class FakeHome {
public:
    FakeHome() {
        const fs::path& folder = home_.path();
        fs::create_directories(folder / ".gemini" / "bin");
        fs::create_directories(folder / "fake-agy");
        fs::copy_file(fs::path(ORIEL_FIXTURES_DIR) / "fake_agy.py", folder / ".gemini" / "bin" / "agy");
        fs::permissions(folder / ".gemini" / "bin" / "agy", fs::perms::owner_all);
        const boost::json::object chunk{
            {"jsonrpc", "2.0"},
            {"method", "session/update"},
            {"params",
             {{"sessionId", "3f1c2a90-bench"},
              {"update",
               {{"sessionUpdate", "agent_message_chunk"},
                {"content", {{"type", "text"}, {"text", "Here is the next piece of the answer, "}}}}}}}};
        const boost::json::object scenario{
            {"on",
             {{"session/prompt",
               boost::json::array{
                   boost::json::object{{"repeat", {{"count", chunkCount}, {"message", chunk}}}},
                   boost::json::object{{"respond", {{"stopReason", "end_turn"}}}}}}}}};
        oriel::testsupport::writeFile(folder / "fake-agy" / "scenario.json",
                                      boost::json::serialize(scenario));
    }

private:
    oriel::testsupport::TemporaryHome home_{fs::temp_directory_path() / "oriel-bench-acp-"};
};

double threadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the io_context on this thread until the task ends.
template <class T>
void runToEnd(asio::io_context& context, asio::awaitable<T> task) {
    bool done = false;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, auto&&...) {
        failure = error;
        done = true;
        context.stop();
    });
    context.restart();
    while (!done) {
        context.run();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void BM_AgentMessageChunksToEvents(benchmark::State& state) {
    FakeHome home;
    asio::io_context context;
    auto client = std::make_shared<ACPClient>(context.get_executor());
    std::int64_t events = 0;
    client->setEventHandler([&events](const ACPEvent& event) {
        if (std::holds_alternative<ACPEvent::MessageChunk>(event.value)) {
            ++events;
        }
    });
    runToEnd(context, client->start());

    double cpuSeconds = 0;
    std::int64_t total = 0;
    for (auto _ : state) {
        events = 0;
        const double before = threadCpuSeconds();
        runToEnd(context, client->prompt("3f1c2a90-bench", "stream", std::nullopt, std::nullopt));
        cpuSeconds += threadCpuSeconds() - before;
        if (events != chunkCount) {
            state.SkipWithError("some chunks made no event");
            break;
        }
        total += events;
    }
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    state.counters["cpu_ns_per_event"] = total > 0 ? cpuSeconds * 1e9 / static_cast<double>(total) : 0;

    client->stop();
    context.restart();
    context.run_for(std::chrono::milliseconds(200));
}

BENCHMARK(BM_AgentMessageChunksToEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
