/*
 * Times the companion codec on one large snapshot message, both encoding and decoding it. It also
 * times two small messages: encoding the timeline delta sent for each streamed chunk, and decoding
 * a send-prompt. A seeded generator writes all filler text, so every run builds identical content.
 * The snapshot holds 20 workspaces, 100 sessions of 160 timeline entries each, and 40 artifacts;
 * it is built once and both snapshot benchmarks read the same copy. The decode benchmarks first
 * encode with the same codec and time only the decoding of that output.
 */
#include "protocol/codec/companion_codec.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

namespace {

using namespace oriel::protocol;
using oriel::platform::Timestamp;

// Deterministic filler text: words with some French accents, code with quotes and line breaks, and
// the odd emoji, `length` bytes long or a little more.
class TextMaker {
public:
    // Appends one word and a separator per step until length is reached, so the result may
    // overshoot by one word plus ".\n". The 32 reserved extra bytes cover the longest rich word
    // with its separator.
    std::string make(std::size_t length, bool rich) {
        static const char* const plainWords[] = {"the",  "session", "build", "config", "value", "return",
                                                 "file", "agent",   "tests", "update", "with",  "change"};
        static const char* const richWords[] = {"déjà",
                                                "réponse",
                                                "très",
                                                "façon",
                                                "où",
                                                "«\u00a0ok\u00a0»",
                                                "😀",
                                                "const auto x = \"y\";\n",
                                                "\tif (a < b) {\n",
                                                "naïve"};
        std::string text;
        text.reserve(length + 32);
        while (text.size() < length) {
            const auto pick = next();
            if (rich && pick % 5 == 0) {
                // In rich text, one pick in five takes a rich word. The index uses pick / 5
                // because pick is a multiple of 5 here, and pick % 10 would only reach indexes 0
                // and 5. For example, pick 35 gives index 7, the line of code.
                text += richWords[pick / 5 % std::size(richWords)];
            } else {
                text += plainWords[pick % std::size(plainWords)];
            }
            // A pick divisible by 11 ends a sentence and a line.
            text += pick % 11 == 0 ? ".\n" : " ";
        }
        return text;
    }

    // A 32-bit linear congruential step that wraps modulo 2^32. The low 8 bits, the least random
    // ones of such a generator, are dropped, so results stay below 2^24.
    std::uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }

private:
    // Fixed seed: every new TextMaker repeats the same sequence.
    std::uint32_t state_ = 12345;
};

Timestamp at(std::int64_t seconds) {
    return Timestamp{std::chrono::seconds{seconds}};
}

TimelineEntry entryAt(TextMaker& maker, int session, int index) {
    TimelineEntry entry;
    entry.id = "E-" + std::to_string(session) + "-" + std::to_string(index);
    // session * 1000 + index stays distinct for every entry, since index is below 1000; for
    // example, session 2, entry 5 gives 1700002005.
    entry.timestamp = at(1700000000 + session * 1000 + index);
    // Entries cycle through user, assistant, tool call, then a fourth kind. index % 8 == 3 gives a
    // thought and 7 gives a plan, so indexes 3, 7 and 11 are thought, plan, thought.
    switch (index % 4) {
    case 0:
        entry.kind = TimelineKind::user;
        entry.text = maker.make(200 + maker.next() % 300, false);
        break;
    case 1:
        entry.kind = TimelineKind::assistant;
        // Assistant answers are the longest entries: 1000 to 2999 bytes of rich text.
        entry.text = maker.make(1000 + maker.next() % 2000, true);
        break;
    case 2:
        entry.kind = TimelineKind::toolCall;
        entry.text = "Read src/file_" + std::to_string(index) + ".cpp";
        entry.toolCallId = "call-" + std::to_string(index);
        entry.toolName = "read_file";
        entry.toolKind = "read";
        entry.toolTitle = entry.text;
        entry.toolStatus = "completed";
        entry.toolArgsPreview = R"({"path":"src/file.cpp","limit":200})";
        entry.toolOutputPreview = maker.make(400, true);
        break;
    default:
        entry.kind = index % 8 == 3 ? TimelineKind::thought : TimelineKind::plan;
        entry.text = maker.make(300 + maker.next() % 400, true);
        break;
    }
    return entry;
}

ServerMessage makeSnapshot() {
    TextMaker maker;
    ServerMessage::Snapshot snapshot;
    snapshot.host = {"workstation",   "1.4.2",      "pro",
                     "192.168.1.20",  std::nullopt, 8787,
                     "/home/me/code", true,         PermissionPolicyLevel::autoApproveEdits};
    for (int i = 0; i < 20; ++i) {
        snapshot.workspaces.push_back({"project" + std::to_string(i),
                                       "/home/me/code/project" + std::to_string(i), i % 2 == 0,
                                       at(1700000000)});
    }
    for (int s = 0; s < 100; ++s) {
        SessionState session;
        session.id = "session-" + std::to_string(s);
        session.title = maker.make(40, true);
        // s % 20 ties each session to one of the 20 workspaces made above.
        session.cwd = "/home/me/code/project" + std::to_string(s % 20);
        session.workspaceName = "project" + std::to_string(s % 20);
        session.configOptions = {
            {"model",
             "Model",
             "model",
             "fast",
             {{"fast", "Fast", std::nullopt}, {"deep", "Deep", "Slower, more thorough"}}}};
        session.availableCommands = {{"review", "Review the diff"}, {"test", "Run the tests"}};
        session.usage = {120000 + s, defaultContextSize};
        for (int e = 0; e < 160; ++e) {
            session.timeline.push_back(entryAt(maker, s, e));
        }
        // Every third session (0, 3, 6 and so on) comes from desktop history.
        session.source = s % 3 == 0 ? SessionSource::desktopHistory : SessionSource::companion;
        session.historyLoaded = true;
        session.createdAt = at(1700000000 + s);
        session.updatedAt = at(1700100000 + s);
        snapshot.sessions.push_back(std::move(session));
    }
    for (int a = 0; a < 40; ++a) {
        snapshot.artifacts.push_back(
            {"session-" + std::to_string(a), "plan.md", "Plan", at(1700000000), 4096});
    }
    return snapshot;
}

const ServerMessage& snapshot() {
    // A function-local static, built on the first call and reused by both snapshot benchmarks.
    static const ServerMessage message = makeSnapshot();
    return message;
}

void BM_EncodeSnapshot(benchmark::State& state) {
    const ServerMessage& message = snapshot();
    const auto encoder = CompanionCodec::makeEncoder();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = encoder.encode(message);
        // Every iteration encodes the same message, so the last size stands for all of them.
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["document_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_EncodeSnapshot)->Unit(benchmark::kMillisecond);

void BM_DecodeSnapshot(benchmark::State& state) {
    // The input is this codec's own output, so decoding is timed on the exact text the encoder
    // produces.
    const std::string text = CompanionCodec::makeEncoder().encode(snapshot());
    const auto decoder = CompanionCodec::makeDecoder();
    for (auto _ : state) {
        auto message = decoder.decode<ServerMessage>(text);
        if (!message.ok()) {
            state.SkipWithError(describe(message.error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeSnapshot)->Unit(benchmark::kMillisecond);

// The message sent for every streamed chunk of an answer.
void BM_EncodeTimelineDelta(benchmark::State& state) {
    const ServerMessage delta{
        ServerMessage::TimelineDelta{"session-42", "E-42-17", "un morceau de réponse, "}};
    const auto encoder = CompanionCodec::makeEncoder();
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(delta));
    }
}
BENCHMARK(BM_EncodeTimelineDelta);

void BM_DecodeSendPrompt(benchmark::State& state) {
    const std::string text = CompanionCodec::makeEncoder().encode(ClientMessage{
        ClientMessage::SendPrompt{"session-42", TextMaker{}.make(300, true), std::nullopt, std::nullopt}});
    const auto decoder = CompanionCodec::makeDecoder();
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.decode<ClientMessage>(text));
    }
}
BENCHMARK(BM_DecodeSendPrompt);

} // namespace

BENCHMARK_MAIN();
