// The hub's stream path: what folding one streamed answer chunk costs, with the message encoded for one
// subscriber as the WebSocket server does; the same through a real hub on its strand, fed by the fake
// agent; the memory of a hub holding 100 loaded sessions; and one pass of the transcript watcher after a
// desktop conversation grew.
#include "agent/acp/acp_client.hpp"
#include "agent/acp/fake_agent.hpp"
#include "agent/desktop/transcript_follower.hpp"
#include "hub/event_folding.hpp"
#include "hub/session/hub_state_fixture.hpp"
#include "hub/session_hub.hpp"
#include "hub/session_list.hpp"
#include "hub/timeline_entries.hpp"
#include "protocol/codec/companion_codec.hpp"
#include "support/agent_scenario.hpp"
#include "support/generated_transcript.hpp"
#include "support/io_threads.hpp"
#include "support/resource_usage.hpp"
#include "support/temporary_home.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <variant>

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/uuid/random_generator.hpp>

namespace {

namespace fs = std::filesystem;
using namespace oriel;
using protocol::ServerMessage;

constexpr int chunkCount = 100000;
constexpr int sessionCount = 100;
constexpr int entriesPerSession = 160;
const std::string chunkText = "Here is the next piece of the answer, ";

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// A session as a long conversation leaves it: user prompts, answers, thoughts and tool calls.
protocol::SessionState loadedSession(const std::string& id, protocol::SessionSource source) {
    auto session = hub::testing::makeSession(id, protocol::SessionRunStatus::idle, source);
    for (int entry = 0; entry < entriesPerSession; ++entry) {
        const auto kind = static_cast<protocol::TimelineKind>(entry % 4);
        auto item = hub::makeTimelineEntry(kind, std::string(240 + entry % 7 * 40, 'a' + entry % 26));
        if (kind == protocol::TimelineKind::toolCall) {
            item.toolCallId = "call-" + std::to_string(entry);
            item.toolName = "run_command";
            item.toolKind = "execute";
            item.toolTitle = "make test";
            item.toolStatus = "completed";
            item.toolArgsPreview = "make test -j8";
            item.toolOutputPreview = std::string(600, 'o');
        }
        session.timeline.push_back(std::move(item));
    }
    return session;
}

hub::HubState hundredSessions() {
    hub::HubState state;
    for (int index = 0; index < sessionCount; ++index) {
        hub::testing::addSession(state, loadedSession("session-" + std::to_string(index),
                                                      index % 3 == 0 ? protocol::SessionSource::desktopHistory
                                                                     : protocol::SessionSource::companion));
    }
    return state;
}

void BM_FoldAnswerChunks(benchmark::State& state) {
    const double residentBefore = residentMegabytes();
    auto hubState = hundredSessions();
    const double stateMegabytes = residentMegabytes() - residentBefore;
    const auto encoder = protocol::CompanionCodec::makeEncoder();
    const agent::ACPEvent chunk{agent::ACPEvent::MessageChunk{"session-1", chunkText}};
    std::size_t encodedBytes = 0;
    std::int64_t events = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        hubState.activeMessageEntryId.erase("session-1"); // each run streams a new answer
        const double before = bench::cpuSeconds(RUSAGE_THREAD);
        for (int index = 0; index < chunkCount; ++index) {
            const auto outcome = hub::foldEvent(hubState, chunk);
            for (const auto& message : outcome.broadcasts) {
                encodedBytes += encoder.encode(message).size();
            }
        }
        cpuSeconds += bench::cpuSeconds(RUSAGE_THREAD) - before;
        events += chunkCount;
    }
    state.counters["cpu_ns_per_event"] = cpuSeconds * 1e9 / static_cast<double>(events);
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["encoded_bytes_per_event"] =
        static_cast<double>(encodedBytes) / static_cast<double>(events);
    state.counters["hub_state_MB"] = stateMegabytes;
}
BENCHMARK(BM_FoldAnswerChunks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The fake agent's scenario: it lists 99 sessions, creates "n1" and answers a prompt with the chunks.
boost::json::object streamingScenario() {
    boost::json::array sessions;
    for (int index = 0; index < sessionCount - 1; ++index) {
        sessions.push_back({{"sessionId", "listed-" + std::to_string(index)},
                            {"title", "Listed"},
                            {"cwd", "/"},
                            {"updatedAt", "2026-01-01T00:00:00Z"}});
    }
    return {{"on",
             {{"session/list", boost::json::array{{{"respond", {{"sessions", sessions}}}}}},
              {"session/new", boost::json::array{{{"respond", {{"sessionId", "n1"}}}}}},
              {"session/prompt", bench::promptStreams(chunkCount, bench::answerChunk("n1", chunkText))}}}};
}

// Encodes every message a subscriber receives, as the WebSocket server does, counts the answer's chunks
// and tells how the turn ended.
class EncodingSubscriber {
public:
    struct TurnEnd {
        protocol::SessionRunStatus status = protocol::SessionRunStatus::idle;
        int chunks = 0;
    };

    hub::SessionHub::MessageHandler handler() {
        return [this](const hub::SharedMessage& shared) {
            const auto& message = shared->message();
            bytes_ += shared->text()->size();
            if (std::holds_alternative<ServerMessage::TimelineDelta>(message.kind)) {
                ++chunks_;
            } else if (const auto* appended = std::get_if<ServerMessage::TimelineAppended>(&message.kind)) {
                // The prompt's own entry is appended too; the answer's first chunk opens an assistant one.
                if (appended->entry.kind == protocol::TimelineKind::assistant) {
                    ++chunks_;
                }
            } else if (const auto* status = std::get_if<ServerMessage::StatusChanged>(&message.kind);
                       status && status->status != protocol::SessionRunStatus::running &&
                       status->status != protocol::SessionRunStatus::awaitingApproval) {
                const std::lock_guard lock(mutex_);
                end_ = TurnEnd{status->status, chunks_.exchange(0)};
                changed_.notify_all();
            }
        };
    }

    std::size_t encodedBytes() const { return bytes_; }

    // How the turn ended, or nothing if it has not within `limit`.
    std::optional<TurnEnd> waitForTheEnd(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [this] { return end_.has_value(); })) {
            return std::nullopt;
        }
        return std::exchange(end_, std::nullopt);
    }

private:
    std::atomic<std::size_t> bytes_{0};
    std::atomic<int> chunks_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<TurnEnd> end_;
};

void BM_HubStreamsChunksToASubscriber(benchmark::State& state) {
    agent::testing::FakeAgentHome home;
    home.installAgent();
    home.writeScenario(streamingScenario());
    testsupport::IoThreads io;

    auto acp = std::make_shared<agent::ACPClient>(io.executor());
    auto sessionHub = hub::SessionHub::create(io.executor(), acp, {}, "/nonexistent");
    io.await(sessionHub->start());
    EncodingSubscriber subscriber;
    const auto clientId = boost::uuids::random_generator()();
    io.await(sessionHub->subscribe(clientId, subscriber.handler()));
    io.await(sessionHub->handle(protocol::ClientMessage::CreateSession{"/tmp", {}, {}, {}, false}, clientId));

    double cpuSeconds = 0;
    std::int64_t events = 0;
    for (auto _ : state) {
        const double before = bench::cpuSeconds();
        io.await(sessionHub->handle(protocol::ClientMessage::SendPrompt{"n1", "stream", {}, {}}, clientId));
        const auto end = subscriber.waitForTheEnd(std::chrono::seconds(60));
        cpuSeconds += bench::cpuSeconds() - before;
        if (!end) {
            state.SkipWithError("the turn did not end within 60 s");
            break;
        }
        if (end->status != protocol::SessionRunStatus::idle) {
            state.SkipWithError("the turn did not end idle");
            break;
        }
        if (end->chunks != chunkCount) {
            state.SkipWithError("some chunks did not reach the subscriber");
            break;
        }
        events += chunkCount;
    }
    // The whole bridge process: the agent client's parsing, the hop to the hub, the folding and the
    // subscriber's encoding (the fake agent is another process).
    const double perEvent = events > 0 ? 1.0 / static_cast<double>(events) : 0;
    state.counters["cpu_ns_per_event"] = cpuSeconds * 1e9 * perEvent;
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["encoded_bytes_per_event"] = static_cast<double>(subscriber.encodedBytes()) * perEvent;

    io.await(sessionHub->stop());
    acp->stop();
    // The client stops on its strand, and what is posted there after the stop runs once it has: the agent
    // is told to end before the threads stop.
    boost::asio::post(acp->strand(), boost::asio::use_future).get();
}
BENCHMARK(BM_HubStreamsChunksToASubscriber)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One watcher pass over a desktop conversation whose 50 MB transcript grew by 10 KB: the file's
// attributes, the follower's reading of what was appended, the state change and the messages encoded.
// Only the pass is timed, not the append before it.
void BM_WatcherPassAfter10KBAppended(benchmark::State& state) {
    testsupport::TemporaryHome home(fs::temp_directory_path() / "oriel-bench-watch-");
    const auto path = bench::writeTranscript(home.path());
    const std::string appended = bench::appendedRecords(10 * 1000);

    hub::HubState hubState;
    hub::testing::addSession(hubState,
                             loadedSession(bench::conversationId, protocol::SessionSource::desktopHistory));
    agent::TranscriptFollower follower{bench::conversationId};
    const auto first = follower.update();
    const auto firstInfo = agent::DesktopTranscriptParser::transcriptInfo(bench::conversationId);
    if (!first || !firstInfo) {
        state.SkipWithError("the transcript cannot be read");
        return;
    }
    hub::applyTranscript(hubState, bench::conversationId, *first, firstInfo->size,
                         hub::TranscriptDate::transcript, protocol::SessionRunStatus::idle);
    const auto encoder = protocol::CompanionCodec::makeEncoder();
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (auto _ : state) {
        out << appended;
        out.flush();
        const auto start = std::chrono::steady_clock::now();
        const auto previous = hubState.desktopTranscriptSizes.at(bench::conversationId);
        const auto info = agent::DesktopTranscriptParser::transcriptInfo(bench::conversationId);
        const auto transcript = follower.update();
        if (!info || !transcript) {
            state.SkipWithError("the grown transcript cannot be read");
            break;
        }
        std::size_t bytes = 0;
        for (const auto& message : hub::takeInWatchedTranscript(hubState, bench::conversationId, *transcript,
                                                                info->size, previous)) {
            bytes += encoder.encode(message).size();
        }
        benchmark::DoNotOptimize(bytes);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_WatcherPassAfter10KBAppended)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20);

} // namespace

BENCHMARK_MAIN();
