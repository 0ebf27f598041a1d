// How fast the agent client turns the agent's streamed answer into events: the fake agent writes
// 100,000 "agent_message_chunk" notifications in answer to one prompt; the client parses every line and
// hands an event to its handler, on this thread.
#include "agent/acp/acp_client.hpp"
#include "agent/acp/fake_agent.hpp"
#include "support/agent_scenario.hpp"
#include "support/resource_usage.hpp"

#include <future>
#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

namespace {

namespace asio = boost::asio;
using oriel::agent::ACPClient;
using oriel::agent::ACPEvent;

constexpr int chunkCount = 100000;

// The fake agent's scenario: it answers a prompt with the chunks.
boost::json::object streamingScenario() {
    const auto chunk = oriel::bench::answerChunk("3f1c2a90-bench", "Here is the next piece of the answer, ");
    return {{"on", {{"session/prompt", oriel::bench::promptStreams(chunkCount, chunk)}}}};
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
    oriel::agent::testing::FakeAgentHome home;
    home.installAgent();
    home.writeScenario(streamingScenario());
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
        const double before = oriel::bench::cpuSeconds(RUSAGE_THREAD);
        runToEnd(context, client->prompt("3f1c2a90-bench", "stream", std::nullopt, std::nullopt));
        cpuSeconds += oriel::bench::cpuSeconds(RUSAGE_THREAD) - before;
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
    // The client stops on its strand, and what is posted there after the stop runs once it has.
    context.restart();
    auto stopped = boost::asio::post(client->strand(), boost::asio::use_future);
    while (stopped.wait_for(std::chrono::seconds(0)) != std::future_status::ready && context.run_one() > 0) {
    }
}

BENCHMARK(BM_AgentMessageChunksToEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
