// A client that stops reading but keeps asking for large answers, against the real hub and WebSocket
// server in one process: it sends 2,000 requests for the preview of a 600 KiB text as fast as it can and
// never reads. Measured: how far the process's resident set grows over what it held before (at its
// peak, and a second after the client is cut off, once the allocator has handed back what was freed),
// how long after its last request the client is cut off, and the slowest answer to another client's
// pings meanwhile.
#include "agent/acp/acp_client.hpp"
#include "agent/acp/fake_agent.hpp"
#include "hub/session_hub.hpp"
#include "support/bridge_client.hpp"
#include "support/free_port.hpp"
#include "support/io_threads.hpp"
#include "support/resource_usage.hpp"
#include "support/temporary_home.hpp"
#include "transport/lan/websocket_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int requestCount = 2000;
constexpr std::size_t answerBytes = 600 * 1024;

struct Figures {
    double baselineMebibytes = 0;
    double peakGrowthMebibytes = 0;
    double afterGrowthMebibytes = 0;
    double cutAfterLastRequestSeconds = -1;
    double slowestPingMilliseconds = 0;
};

Figures& figures() {
    static Figures measured;
    return measured;
}

void BM_ClientThatStopsReading(benchmark::State& state) {
    for (auto _ : state) {
        oriel::agent::testing::FakeAgentHome home;
        const auto projects = home.home() / "Projects";
        oriel::testsupport::writeFile(projects / "big.txt", std::string(answerBytes, 'x'));
        oriel::testsupport::IoThreads runtime(1); // as the application runs its services
        asio::thread_pool blocking(2);
        asio::thread_pool longWork(4);
        auto acp = std::make_shared<oriel::agent::ACPClient>(runtime.executor());
        oriel::protocol::HostStatus host;
        host.hostName = "bench";
        auto hub = oriel::hub::SessionHub::create(runtime.executor(), acp, host, projects.string(), {}, {},
                                                  blocking.get_executor(), longWork.get_executor());
        runtime.await(hub->start());
        const auto port = oriel::testsupport::freePort();
        // The client is cut off when the count of clients first goes down.
        std::atomic<Clock::rep> cutAt{0};
        const auto server = oriel::transport::WebSocketServer::create(
            runtime.executor(), port, oriel::bench::pairingToken, "bench", std::nullopt, hub,
            [&, highest = 0](int count) mutable {
                highest = std::max(highest, count);
                Clock::rep unset = 0;
                if (count < highest) {
                    cutAt.compare_exchange_strong(unset, Clock::now().time_since_epoch().count());
                }
            });
        server->start();

        // Another phone pings all along; its slowest answer is kept.
        std::atomic<bool> flooding{true};
        std::atomic<double> slowestPing{0};
        std::thread pinger([&] {
            asio::io_context context;
            websocket::stream<tcp::socket> ws(context);
            oriel::bench::openBridgeClient(ws, port);
            beast::flat_buffer buffer;
            ws.read(buffer); // the snapshot
            while (flooding) {
                const auto sent = Clock::now();
                ws.write(asio::buffer(std::string(R"({"ping":{}})")));
                buffer.clear();
                ws.read(buffer);
                const double milliseconds =
                    std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                slowestPing = std::max(slowestPing.load(), milliseconds);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });

        asio::io_context context;
        websocket::stream<tcp::socket> ws(context);
        oriel::bench::openBridgeClient(ws, port);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double baseline = oriel::bench::statusMebibytes("VmRSS");
        oriel::bench::resetPeakResidentSet();
        const std::string request = R"({"readFile":{"path":")" + (projects / "big.txt").string() + R"("}})";
        Clock::time_point lastRequest;
        boost::system::error_code error;
        for (int index = 0; index < requestCount && !error; ++index) {
            ws.write(asio::buffer(request), error);
            lastRequest = Clock::now();
        }
        const auto giveUp = Clock::now() + std::chrono::seconds(60);
        while (cutAt == 0 && Clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double cutAfter = cutAt == 0
                                    ? -1
                                    : std::chrono::duration<double>(
                                          Clock::time_point(Clock::duration(cutAt.load())) - lastRequest)
                                          .count();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto& measured = figures();
        measured.baselineMebibytes = baseline;
        measured.peakGrowthMebibytes = oriel::bench::peakResidentMebibytes() - baseline;
        // What the allocator still holds of what was freed is handed back first: what stays is held.
        ::malloc_trim(0);
        measured.afterGrowthMebibytes = oriel::bench::statusMebibytes("VmRSS") - baseline;
        measured.cutAfterLastRequestSeconds = cutAfter;
        flooding = false;
        pinger.join();
        measured.slowestPingMilliseconds = slowestPing;
        state.counters["peak_growth_mib"] = measured.peakGrowthMebibytes;
        state.counters["after_growth_mib"] = measured.afterGrowthMebibytes;
        state.counters["cut_after_s"] = measured.cutAfterLastRequestSeconds;
        state.counters["slowest_ping_ms"] = measured.slowestPingMilliseconds;

        server->stop();
        runtime.await(hub->stop());
        acp->stop();
    }
}

BENCHMARK(BM_ClientThatStopsReading)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // No Avahi daemon on this address: the server advertises nothing beyond this machine.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/oriel-bench-bus", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& measured = figures();
    std::printf("a client that stops reading and asks for %d previews of %zu KiB: resident set %.0f MiB "
                "before, peak growth %.0f MiB, %.0f MiB once it is cut off %.2f s after its last request; "
                "another client's slowest ping %.1f ms\n",
                requestCount, answerBytes / 1024, measured.baselineMebibytes, measured.peakGrowthMebibytes,
                measured.afterGrowthMebibytes, measured.cutAfterLastRequestSeconds,
                measured.slowestPingMilliseconds);
    return 0;
}
