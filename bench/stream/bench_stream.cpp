// The bridge's whole stream path in one process: the fake agent streams answer chunks, the agent client
// parses them, the hub folds them and the WebSocket server sends them to one loopback client. Measured
// twice: as fast as the agent writes (100,000 chunks), and at 1,000 chunks a second, where the latency
// from the agent's write to the client's receipt is taken for each chunk. The same two runs go through a
// plain forwarder (each line of the agent's output as one WebSocket message, no hub), so that the
// bridge's overhead reads as a ratio.
//
// CPU is the process's, less the client's thread: what the bridge (or the forwarder) spends between the
// first chunk's receipt and the last one's. The agent is a process of its own and is not counted.
#include "agent/acp/acp_client.hpp"
#include "agent/acp/fake_agent.hpp"
#include "hub/session_hub.hpp"
#include "platform/child_process.hpp"
#include "support/agent_scenario.hpp"
#include "support/free_port.hpp"
#include "support/io_threads.hpp"
#include "support/resource_usage.hpp"
#include "transport/lan/websocket_server.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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

constexpr int fastChunkCount = 100000;
constexpr int pacedChunkCount = 10000;
constexpr int pacedChunksPerSecond = 1000;
const std::string token = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a6978";
const std::string sessionId = "5b0c-bench";

// One answer chunk as the agent writes it; "t=$NOW;" carries the time of writing in the paced runs.
json::object chunkMessage(bool stamped) {
    return oriel::bench::answerChunk(sessionId, stamped ? "t=$NOW; the next piece of the answer, "
                                                        : "Here is the next piece of the answer, ");
}

// The agent's writing of the chunks: all at once, or paced with their time stamps.
json::object streamAction(bool paced) {
    if (paced) {
        return {{"stream",
                 {{"count", pacedChunkCount},
                  {"perSecond", pacedChunksPerSecond},
                  {"message", chunkMessage(true)}}}};
    }
    return {{"repeat", {{"count", fastChunkCount}, {"message", chunkMessage(false)}}}};
}

// The bridge's agent lists one session; loading it starts the stream, once the load has ended.
json::object bridgeScenario(bool paced) {
    const json::object session{
        {"sessionId", sessionId}, {"title", "Bench"}, {"cwd", "/tmp"}, {"updatedAt", "2026-01-03T00:00:00Z"}};
    return {{"on",
             {{"session/list", json::array{json::object{{"respond", {{"sessions", json::array{session}}}}}}},
              {"session/load", json::array{json::object{{"respond", json::object{}}},
                                           json::object{{"sleep", 0.5}}, streamAction(paced)}}}}};
}

// The forwarder's agent streams as soon as it starts.
json::object forwarderScenario(bool paced) {
    return {{"onStart", json::array{streamAction(paced)}}};
}

std::int64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Connects to the port on 127.0.0.1, retrying for a while: the server starts listening on its own strand
// after its start() has returned.
void connectWhenListening(tcp::socket& socket, std::uint16_t port) {
    const tcp::endpoint server{asio::ip::address_v4::loopback(), port};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        boost::system::error_code error;
        socket.connect(server, error);
        if (!error) {
            return;
        }
        socket.close();
        if (error != asio::error::connection_refused || std::chrono::steady_clock::now() >= deadline) {
            throw boost::system::system_error(error, "cannot connect to the server");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// What the client saw of one run.
struct Receipt {
    int chunks = 0;
    double serverCpuSeconds = 0; // between the first chunk's receipt and the last one's
    std::vector<double> latenciesMicroseconds;
};

// The loopback client, on a thread of its own. `isChunk` tells the chunks among the messages; `opening`
// is sent once the connection is open (the bridge's client asks for the session there).
Receipt receive(std::uint16_t port, int expected, const std::function<bool(std::string_view)>& isChunk,
                const std::string& opening) {
    asio::io_context context;
    websocket::stream<tcp::socket> ws(context);
    connectWhenListening(ws.next_layer(), port);
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.read_message_max(0);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(beast::http::field::authorization, "Bearer " + token);
    }));
    ws.handshake("127.0.0.1", "/");
    if (!opening.empty()) {
        ws.text(true);
        ws.write(asio::buffer(opening));
    }

    Receipt receipt;
    receipt.latenciesMicroseconds.reserve(static_cast<std::size_t>(expected));
    double firstProcess = 0;
    double firstThread = 0;
    beast::flat_buffer buffer;
    while (receipt.chunks < expected) {
        buffer.clear();
        ws.read(buffer);
        const auto receivedAt = monotonicNanoseconds();
        const auto data = buffer.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (!isChunk(text)) {
            continue;
        }
        if (++receipt.chunks == 1) {
            firstProcess = oriel::bench::cpuSeconds();
            firstThread = oriel::bench::cpuSeconds(RUSAGE_THREAD);
        }
        if (const auto stamp = text.find("t="); stamp != std::string_view::npos) {
            std::int64_t sentAt = 0;
            std::from_chars(text.data() + stamp + 2, text.data() + text.size(), sentAt);
            receipt.latenciesMicroseconds.push_back(static_cast<double>(receivedAt - sentAt) / 1e3);
        }
    }
    receipt.serverCpuSeconds =
        (oriel::bench::cpuSeconds() - firstProcess) - (oriel::bench::cpuSeconds(RUSAGE_THREAD) - firstThread);
    beast::error_code ignored;
    ws.close(websocket::close_code::normal, ignored);
    return receipt;
}

Receipt runBridge(bool paced) {
    oriel::agent::testing::FakeAgentHome home;
    home.installAgent();
    home.writeScenario(bridgeScenario(paced));
    oriel::testsupport::IoThreads runtime;
    auto acp = std::make_shared<oriel::agent::ACPClient>(runtime.executor());
    oriel::protocol::HostStatus host;
    host.hostName = "bench";
    auto hub =
        oriel::hub::SessionHub::create(runtime.executor(), acp, host, (home.home() / "Projects").string());
    runtime.await(hub->start());
    const auto port = oriel::testsupport::freePort();
    const auto server = oriel::transport::WebSocketServer::create(runtime.executor(), port, token, "bench",
                                                                  std::nullopt, hub);
    server->start();

    const auto isChunk = [](std::string_view text) {
        return text.starts_with(R"({"timelineDelta")") || text.starts_with(R"({"timelineAppended")");
    };
    const auto receipt = receive(port, paced ? pacedChunkCount : fastChunkCount, isChunk,
                                 R"({"loadSession":{"sessionId":")" + sessionId + R"("}})");
    server->stop();
    runtime.await(hub->stop());
    acp->stop();
    return receipt;
}

// Each line of the agent's output as one text message to the one client; no parsing, no hub.
asio::awaitable<void> forward(tcp::acceptor& acceptor, oriel::platform::ChildProcessSpec spec) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    beast::flat_buffer buffer;
    beast::http::request<beast::http::empty_body> request;
    co_await beast::http::async_read(ws.next_layer(), buffer, request, asio::use_awaitable);
    co_await ws.async_accept(request, asio::use_awaitable);
    ws.text(true);
    ws.auto_fragment(false);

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
            co_await ws.async_write(asio::buffer(pending.data() + start, end - start), asio::use_awaitable);
            start = end + 1;
        }
        pending.erase(0, start);
    }
    agent->kill();
}

Receipt runForwarder(bool paced) {
    oriel::agent::testing::FakeAgentHome home;
    home.writeScenario(forwarderScenario(paced));
    oriel::testsupport::IoThreads runtime;
    const auto port = oriel::testsupport::freePort();
    tcp::acceptor acceptor(runtime.executor(), {asio::ip::address_v4::loopback(), port});
    oriel::platform::ChildProcessSpec spec;
    spec.executable = "/usr/bin/python3";
    spec.arguments = {(fs::path(ORIEL_FIXTURES_DIR) / "fake_agy.py")
                          .string()}; // its input ends at once: it exits once it has written
    auto forwarding = asio::co_spawn(acceptor.get_executor(), forward(acceptor, spec), asio::use_future);

    const auto isChunk = [](std::string_view text) { return text.find("agent_message_chunk") != text.npos; };
    const auto receipt = receive(port, paced ? pacedChunkCount : fastChunkCount, isChunk, {});
    forwarding.wait();
    return receipt;
}

struct Figures {
    double cpuNanosecondsPerChunk = 0;
    double p50Microseconds = 0;
    double p99Microseconds = 0;
};

std::map<std::string, Figures>& results() {
    static std::map<std::string, Figures> figures;
    return figures;
}

void report(benchmark::State& state, const std::string& name, Receipt receipt) {
    Figures figures;
    figures.cpuNanosecondsPerChunk =
        receipt.chunks > 1 ? receipt.serverCpuSeconds * 1e9 / static_cast<double>(receipt.chunks - 1) : 0;
    state.counters["cpu_ns_per_chunk"] = figures.cpuNanosecondsPerChunk;
    auto& latencies = receipt.latenciesMicroseconds;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        figures.p50Microseconds = latencies[latencies.size() / 2];
        figures.p99Microseconds = latencies[latencies.size() * 99 / 100];
        state.counters["p50_us"] = figures.p50Microseconds;
        state.counters["p99_us"] = figures.p99Microseconds;
    }
    state.counters["chunks"] = receipt.chunks;
    results()[name] = figures;
}

void BM_BridgeStream(benchmark::State& state) {
    const bool paced = state.range(0) != 0;
    for (auto _ : state) {
        report(state, paced ? "bridge paced" : "bridge fast", runBridge(paced));
    }
}

void BM_PlainForwarderStream(benchmark::State& state) {
    const bool paced = state.range(0) != 0;
    for (auto _ : state) {
        report(state, paced ? "forwarder paced" : "forwarder fast", runForwarder(paced));
    }
}

BENCHMARK(BM_BridgeStream)
    ->ArgName("paced")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainForwarderStream)
    ->ArgName("paced")
    ->Arg(0)
    ->Arg(1)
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
    const auto ratio = [&](const std::string& bridge, const std::string& forwarder, double Figures::*figure) {
        const auto b = figures.find(bridge);
        const auto f = figures.find(forwarder);
        return b == figures.end() || f == figures.end() || f->second.*figure == 0
                   ? 0.0
                   : b->second.*figure / f->second.*figure;
    };
    std::printf("bridge / plain forwarder: CPU per chunk %.1fx (fast), %.1fx (paced); latency p50 %.1fx, "
                "p99 %.1fx (paced)\n",
                ratio("bridge fast", "forwarder fast", &Figures::cpuNanosecondsPerChunk),
                ratio("bridge paced", "forwarder paced", &Figures::cpuNanosecondsPerChunk),
                ratio("bridge paced", "forwarder paced", &Figures::p50Microseconds),
                ratio("bridge paced", "forwarder paced", &Figures::p99Microseconds));
    return 0;
}
