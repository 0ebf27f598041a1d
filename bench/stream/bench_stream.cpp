// The bridge's whole stream path in one process: the fake agent streams answer chunks, the agent client
// parses them, the hub folds them and the WebSocket server sends them to 1, 8 or 64 loopback clients.
// Measured as fast as the agent writes, and at 1,000 chunks a second, where the latency from the agent's
// write to each client's receipt is taken for each chunk. The same runs go through a plain forwarder
// (each line of the agent's output as one WebSocket message to every client, no hub), so that the
// bridge's overhead reads as a ratio.
//
// CPU is the process's, less the clients' threads: what the bridge (or the forwarder) spends between the
// first chunk's receipt and the last one's. The agent is a process of its own and is not counted. The
// peak resident set is the process's during the run, clients included.
#include "agent/acp/acp_client.hpp"
#include "agent/acp/fake_agent.hpp"
#include "hub/session_hub.hpp"
#include "platform/child_process.hpp"
#include "support/agent_scenario.hpp"
#include "support/bridge_client.hpp"
#include "support/free_port.hpp"
#include "support/io_threads.hpp"
#include "support/resource_usage.hpp"
#include "transport/lan/websocket_server.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using asio::ip::tcp;

constexpr int pacedChunkCount = 10000;
constexpr int pacedChunksPerSecond = 1000;
const std::string sessionId = "5b0c-bench";

// As many chunks flat out as keep each run near a second or two whatever the number of clients.
int fastChunkCount(int clients) {
    return clients == 1 ? 100000 : clients <= 8 ? 50000 : 20000;
}

// One answer chunk as the agent writes it; "t=$NOW;" carries the time of writing in the paced runs.
json::object chunkMessage(bool stamped) {
    return oriel::bench::answerChunk(sessionId, stamped ? "t=$NOW; the next piece of the answer, "
                                                        : "Here is the next piece of the answer, ");
}

// The agent's writing of the chunks: all at once, or paced with their time stamps.
json::object streamAction(bool paced, int clients) {
    if (paced) {
        return {{"stream",
                 {{"count", pacedChunkCount},
                  {"perSecond", pacedChunksPerSecond},
                  {"message", chunkMessage(true)}}}};
    }
    return {{"repeat", {{"count", fastChunkCount(clients)}, {"message", chunkMessage(false)}}}};
}

// The bridge's agent lists one session; loading it starts the stream, once the load has ended.
json::object bridgeScenario(bool paced, int clients) {
    const json::object session{
        {"sessionId", sessionId}, {"title", "Bench"}, {"cwd", "/tmp"}, {"updatedAt", "2026-01-03T00:00:00Z"}};
    return {{"on",
             {{"session/list", json::array{json::object{{"respond", {{"sessions", json::array{session}}}}}}},
              {"session/load", json::array{json::object{{"respond", json::object{}}},
                                           json::object{{"sleep", 0.5}}, streamAction(paced, clients)}}}}};
}

std::int64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What the clients saw of one run, gathered from their threads.
class Receipts {
public:
    explicit Receipts(int clients)
        : remaining_(clients) {}

    // A client's first chunk: the first of all opens the run's window.
    void firstChunk() {
        double unset = -1;
        firstProcessCpu_.compare_exchange_strong(unset, oriel::bench::cpuSeconds());
        std::int64_t unsetTime = 0;
        firstAt_.compare_exchange_strong(unsetTime, monotonicNanoseconds());
    }

    // A client's end, with its own thread's CPU since its first chunk and its latencies; the last of all
    // closes the window.
    void clientDone(double clientCpu, std::vector<double> latencies, int chunks) {
        const std::lock_guard lock(mutex_);
        clientCpu_ += clientCpu;
        chunks_ = chunks;
        latencies_.insert(latencies_.end(), latencies.begin(), latencies.end());
        if (--remaining_ == 0) {
            lastProcessCpu_ = oriel::bench::cpuSeconds();
            lastAt_ = monotonicNanoseconds();
        }
    }

    struct Outcome {
        int chunks = 0;
        double bridgeCpuSeconds = 0;
        double streamSeconds = 0;
        std::vector<double> latencies;
    };

    // Once every client is done.
    Outcome outcome() {
        const std::lock_guard lock(mutex_);
        return {chunks_, lastProcessCpu_ - firstProcessCpu_ - clientCpu_,
                static_cast<double>(lastAt_ - firstAt_) / 1e9, std::move(latencies_)};
    }

private:
    std::mutex mutex_;
    int remaining_;
    int chunks_ = 0;
    std::atomic<double> firstProcessCpu_{-1};
    std::atomic<std::int64_t> firstAt_{0};
    double lastProcessCpu_ = 0;
    std::int64_t lastAt_ = 0;
    double clientCpu_ = 0;
    std::vector<double> latencies_;
};

// One loopback client: connects, waits at `ready` until every client has connected (the first one then
// sends `opening`: the bridge's client asks for the session there), and reads until it has `expected`
// chunks. `isChunk` tells the chunks among the messages.
void receive(std::uint16_t port, int expected, const std::function<bool(std::string_view)>& isChunk,
             const std::string& opening, std::barrier<>& ready, Receipts& receipts) {
    asio::io_context context;
    websocket::stream<tcp::socket> ws(context);
    oriel::bench::openBridgeClient(ws, port);
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.read_message_max(0);
    ready.arrive_and_wait();
    if (!opening.empty()) {
        ws.write(asio::buffer(opening));
    }

    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(expected));
    int chunks = 0;
    double firstThreadCpu = 0;
    beast::flat_buffer buffer;
    while (chunks < expected) {
        buffer.clear();
        ws.read(buffer);
        const auto receivedAt = monotonicNanoseconds();
        const auto data = buffer.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (!isChunk(text)) {
            continue;
        }
        if (++chunks == 1) {
            receipts.firstChunk();
            firstThreadCpu = oriel::bench::cpuSeconds(RUSAGE_THREAD);
        }
        if (const auto stamp = text.find("t="); stamp != std::string_view::npos) {
            std::int64_t sentAt = 0;
            std::from_chars(text.data() + stamp + 2, text.data() + text.size(), sentAt);
            latencies.push_back(static_cast<double>(receivedAt - sentAt) / 1e3);
        }
    }
    receipts.clientDone(oriel::bench::cpuSeconds(RUSAGE_THREAD) - firstThreadCpu, std::move(latencies),
                        chunks);
    // Gone without the closing handshake: the plain forwarder reads nothing that the client sends.
    beast::error_code ignored;
    ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws.next_layer().close(ignored);
}

// Runs `clients` clients on threads of their own; the first one sends `opening`.
Receipts::Outcome receiveOnEveryClient(int clients, std::uint16_t port, int expected,
                                       const std::function<bool(std::string_view)>& isChunk,
                                       const std::string& opening,
                                       const std::function<void()>& whenConnected = {}) {
    Receipts receipts(clients);
    std::barrier ready(clients + 1);
    std::vector<std::thread> threads;
    for (int index = 0; index < clients; ++index) {
        threads.emplace_back([&, index] {
            receive(port, expected, isChunk, index == 0 ? opening : std::string{}, ready, receipts);
        });
    }
    ready.arrive_and_wait();
    if (whenConnected) {
        whenConnected();
    }
    for (auto& thread : threads) {
        thread.join();
    }
    return receipts.outcome();
}

struct Run {
    Receipts::Outcome receipts;
    double peakMebibytes = 0;
};

Run runBridge(bool paced, int clients) {
    oriel::agent::testing::FakeAgentHome home;
    home.installAgent();
    home.writeScenario(bridgeScenario(paced, clients));
    oriel::testsupport::IoThreads runtime(1); // as the application runs its services
    auto acp = std::make_shared<oriel::agent::ACPClient>(runtime.executor());
    oriel::protocol::HostStatus host;
    host.hostName = "bench";
    auto hub =
        oriel::hub::SessionHub::create(runtime.executor(), acp, host, (home.home() / "Projects").string());
    runtime.await(hub->start());
    const auto port = oriel::testsupport::freePort();
    const auto server = oriel::transport::WebSocketServer::create(
        runtime.executor(), port, oriel::bench::pairingToken, "bench", std::nullopt, hub);
    server->start();

    const auto isChunk = [](std::string_view text) {
        return text.starts_with(R"({"timelineDelta")") || text.starts_with(R"({"timelineAppended")");
    };
    oriel::bench::resetPeakResidentSet();
    Run run{receiveOnEveryClient(clients, port, paced ? pacedChunkCount : fastChunkCount(clients), isChunk,
                                 R"({"loadSession":{"sessionId":")" + sessionId + R"("}})"),
            oriel::bench::peakResidentMebibytes()};
    server->stop();
    runtime.await(hub->stop());
    acp->stop();
    return run;
}

// Each line of the agent's output as one text message to every client; no parsing, no hub.
class Forwarder {
public:
    Forwarder(asio::any_io_executor executor, std::uint16_t port, int clients)
        : acceptor_(executor, {asio::ip::address_v4::loopback(), port})
        , clients_(clients) {}

    asio::awaitable<void> accept() {
        for (int index = 0; index < clients_; ++index) {
            auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
            auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(std::move(socket));
            beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
            beast::flat_buffer buffer;
            beast::http::request<beast::http::empty_body> request;
            co_await beast::http::async_read(ws->next_layer(), buffer, request, asio::use_awaitable);
            co_await ws->async_accept(request, asio::use_awaitable);
            ws->text(true);
            ws->auto_fragment(false);
            clientSockets_.push_back(std::move(ws));
        }
    }

    asio::awaitable<void> forward(oriel::platform::ChildProcessSpec spec) {
        const auto executor = co_await asio::this_coro::executor;
        auto agent = std::make_shared<oriel::platform::ChildProcess>(executor, spec);
        std::string pending;
        std::array<char, 65536> chunk{};
        for (;;) {
            auto [error, size] = co_await agent->standardOutput()->async_read_some(
                asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
            if (error) {
                break;
            }
            pending.append(chunk.data(), size);
            std::size_t start = 0;
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
                for (auto& ws : clientSockets_) {
                    co_await ws->async_write(asio::buffer(pending.data() + start, end - start),
                                             asio::use_awaitable);
                }
                start = end + 1;
            }
            pending.erase(0, start);
        }
        agent->kill();
    }

private:
    tcp::acceptor acceptor_;
    int clients_;
    std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> clientSockets_;
};

Run runForwarder(bool paced, int clients) {
    oriel::agent::testing::FakeAgentHome home;
    home.writeScenario(json::object{{"onStart", json::array{streamAction(paced, clients)}}});
    oriel::testsupport::IoThreads runtime;
    const auto port = oriel::testsupport::freePort();
    Forwarder forwarder(asio::make_strand(runtime.executor()), port, clients);
    auto accepting =
        asio::co_spawn(asio::make_strand(runtime.executor()), forwarder.accept(), asio::use_future);
    oriel::platform::ChildProcessSpec spec;
    spec.executable = "/usr/bin/python3";
    spec.arguments = {(fs::path(ORIEL_FIXTURES_DIR) / "fake_agy.py")
                          .string()}; // its input ends at once: it exits once it has written
    std::future<void> forwarding;
    const auto isChunk = [](std::string_view text) { return text.find("agent_message_chunk") != text.npos; };
    oriel::bench::resetPeakResidentSet();
    Run run{receiveOnEveryClient(clients, port, paced ? pacedChunkCount : fastChunkCount(clients), isChunk,
                                 {},
                                 [&] {
                                     accepting.get();
                                     forwarding = asio::co_spawn(runtime.executor(), forwarder.forward(spec),
                                                                 asio::use_future);
                                 }),
            oriel::bench::peakResidentMebibytes()};
    forwarding.wait();
    return run;
}

struct Figures {
    double cpuMicrosecondsPerChunk = 0;
    double p50Milliseconds = 0;
    double p99Milliseconds = 0;
    double streamSeconds = 0;
    double peakMebibytes = 0;
};

std::map<std::string, Figures>& results() {
    static std::map<std::string, Figures> figures;
    return figures;
}

std::string runName(const char* route, bool paced, int clients) {
    return std::string(route) + (paced ? " paced " : " fast ") + std::to_string(clients);
}

void report(benchmark::State& state, const std::string& name, Run run) {
    auto& receipts = run.receipts;
    Figures figures;
    figures.cpuMicrosecondsPerChunk =
        receipts.chunks > 1 ? receipts.bridgeCpuSeconds * 1e6 / static_cast<double>(receipts.chunks - 1) : 0;
    figures.streamSeconds = receipts.streamSeconds;
    figures.peakMebibytes = run.peakMebibytes;
    state.counters["cpu_us_per_chunk"] = figures.cpuMicrosecondsPerChunk;
    state.counters["stream_s"] = figures.streamSeconds;
    state.counters["peak_rss_mib"] = figures.peakMebibytes;
    auto& latencies = receipts.latencies;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        figures.p50Milliseconds = latencies[latencies.size() / 2] / 1e3;
        figures.p99Milliseconds = latencies[latencies.size() * 99 / 100] / 1e3;
        state.counters["p50_ms"] = figures.p50Milliseconds;
        state.counters["p99_ms"] = figures.p99Milliseconds;
    }
    state.counters["chunks"] = receipts.chunks;
    results()[name] = figures;
}

void BM_BridgeStream(benchmark::State& state) {
    const bool paced = state.range(0) != 0;
    const auto clients = static_cast<int>(state.range(1));
    for (auto _ : state) {
        report(state, runName("bridge", paced, clients), runBridge(paced, clients));
    }
}

void BM_PlainForwarderStream(benchmark::State& state) {
    const bool paced = state.range(0) != 0;
    const auto clients = static_cast<int>(state.range(1));
    for (auto _ : state) {
        report(state, runName("forwarder", paced, clients), runForwarder(paced, clients));
    }
}

BENCHMARK(BM_BridgeStream)
    ->ArgNames({"paced", "clients"})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({0, 64})
    ->Args({1, 1})
    ->Args({1, 64})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainForwarderStream)
    ->ArgNames({"paced", "clients"})
    ->Args({0, 1})
    ->Args({0, 64})
    ->Args({1, 1})
    ->Args({1, 64})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // No Avahi daemon on this address: the server advertises nothing beyond this machine.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/oriel-bench-bus", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto& figures = results();
    const auto figure = [&](const std::string& name, double Figures::*value) {
        const auto found = figures.find(name);
        return found == figures.end() ? 0.0 : found->second.*value;
    };
    const auto ratio = [&](const std::string& bridge, const std::string& forwarder, double Figures::*value) {
        const auto over = figure(forwarder, value);
        return over == 0 ? 0.0 : figure(bridge, value) / over;
    };
    const auto perAddedClient = [&](const char* route) {
        return (figure(runName(route, false, 64), &Figures::cpuMicrosecondsPerChunk) -
                figure(runName(route, false, 1), &Figures::cpuMicrosecondsPerChunk)) /
               63;
    };
    std::printf("bridge CPU per chunk: %.1f us (1 client), %.1f us (8), %.1f us (64); %.2f us per added "
                "client (plain forwarder: %.2f us)\n",
                figure(runName("bridge", false, 1), &Figures::cpuMicrosecondsPerChunk),
                figure(runName("bridge", false, 8), &Figures::cpuMicrosecondsPerChunk),
                figure(runName("bridge", false, 64), &Figures::cpuMicrosecondsPerChunk),
                perAddedClient("bridge"), perAddedClient("forwarder"));
    std::printf(
        "bridge / plain forwarder, 1 client: CPU per chunk %.1fx (fast), %.1fx (paced); latency p50 "
        "%.1fx, p99 %.1fx (paced)\n",
        ratio(runName("bridge", false, 1), runName("forwarder", false, 1), &Figures::cpuMicrosecondsPerChunk),
        ratio(runName("bridge", true, 1), runName("forwarder", true, 1), &Figures::cpuMicrosecondsPerChunk),
        ratio(runName("bridge", true, 1), runName("forwarder", true, 1), &Figures::p50Milliseconds),
        ratio(runName("bridge", true, 1), runName("forwarder", true, 1), &Figures::p99Milliseconds));
    std::printf("64 clients at %d chunks/s: p50 %.2f ms, p99 %.2f ms, %d chunks in %.1f s, peak RSS %.0f MiB "
                "(plain forwarder: p99 %.2f ms, %.1f s, %.0f MiB)\n",
                pacedChunksPerSecond, figure(runName("bridge", true, 64), &Figures::p50Milliseconds),
                figure(runName("bridge", true, 64), &Figures::p99Milliseconds), pacedChunkCount,
                figure(runName("bridge", true, 64), &Figures::streamSeconds),
                figure(runName("bridge", true, 64), &Figures::peakMebibytes),
                figure(runName("forwarder", true, 64), &Figures::p99Milliseconds),
                figure(runName("forwarder", true, 64), &Figures::streamSeconds),
                figure(runName("forwarder", true, 64), &Figures::peakMebibytes));
    return 0;
}
