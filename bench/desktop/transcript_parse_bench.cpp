// How fast a large desktop transcript is read back, and how much memory that takes, and what reading it
// again costs once it grew. The hub's watcher looks at a growing transcript every 1.2 s, so all of
// these matter for long conversations.
#include "agent/desktop/desktop_transcript_parser.hpp"
#include "agent/desktop/transcript_follower.hpp"
#include "support/generated_transcript.hpp"
#include "support/resource_usage.hpp"
#include "support/temporary_home.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

// Every operator new of the program is counted, so that the peak of live heap bytes during one parse
// can be reported (malloc_usable_size gives the same figure at allocation and at release).
namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* countedAllocate(std::size_t size) {
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) {
        throw std::bad_alloc{};
    }
    const std::size_t live = liveBytes.fetch_add(malloc_usable_size(pointer)) + malloc_usable_size(pointer);
    std::size_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return pointer;
}

void countedRelease(void* pointer) noexcept {
    if (pointer != nullptr) {
        liveBytes.fetch_sub(malloc_usable_size(pointer));
        std::free(pointer);
    }
}

} // namespace

void* operator new(std::size_t size) {
    return countedAllocate(size);
}
void* operator new[](std::size_t size) {
    return countedAllocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* pointer) noexcept {
    countedRelease(pointer);
}
void operator delete[](void* pointer) noexcept {
    countedRelease(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    countedRelease(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    countedRelease(pointer);
}

namespace {

namespace Parser = oriel::agent::DesktopTranscriptParser;

using oriel::bench::appendedRecords;
using oriel::bench::conversationId;
using oriel::bench::maxResidentKilobytes;
using oriel::bench::transcriptPath;
using oriel::bench::writeTranscript;

// One transcript for every run of the benchmark, removed at exit.
struct BenchHome {
    oriel::testsupport::TemporaryHome home{std::filesystem::temp_directory_path() / "oriel-bench-"};
    double fileBytes = 0;
    long residentBeforeFirstParse = 0;

    BenchHome() {
        fileBytes = static_cast<double>(std::filesystem::file_size(writeTranscript(home.path())));
        residentBeforeFirstParse = maxResidentKilobytes();
    }
};

const BenchHome& benchHome() {
    static const BenchHome bench;
    return bench;
}

void BM_ParseTranscript50MB(benchmark::State& state) {
    const BenchHome& bench = benchHome();
    const std::size_t heapBefore = liveBytes.load();
    peakBytes = heapBefore;
    std::size_t entries = 0;
    for (auto _ : state) {
        auto transcript = Parser::parse(conversationId);
        if (!transcript) {
            state.SkipWithError("parse failed");
            break;
        }
        entries = transcript->entries.size();
        benchmark::DoNotOptimize(transcript);
    }

    state.SetBytesProcessed(static_cast<std::int64_t>(bench.fileBytes) * state.iterations());
    state.counters["file_MB"] = bench.fileBytes / 1e6;
    state.counters["MB_per_s"] = benchmark::Counter(
        bench.fileBytes / 1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Live heap bytes at the worst moment of a parse.
    state.counters["peak_heap_MB"] = static_cast<double>(peakBytes.load() - heapBefore) / 1e6;
    // Growth of the resident set since just before the first parse.
    state.counters["maxrss_growth_MB"] =
        static_cast<double>(maxResidentKilobytes() - bench.residentBeforeFirstParse) / 1e3;
    state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_ParseTranscript50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// What the hub's watcher pays when a conversation grew: 10 KB of records appended to the 50 MB
// transcript, then one update of its follower. Only the update is timed; each iteration appends anew,
// so the iterations are fixed to keep the file's growth small.
void BM_FollowTranscriptAfter10KBAppended(benchmark::State& state) {
    const BenchHome& bench = benchHome();
    constexpr const char* followedId = "0f7c2a9e-followed";
    const auto path = transcriptPath(bench.home.path(), followedId);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(transcriptPath(bench.home.path(), conversationId), path,
                               std::filesystem::copy_options::overwrite_existing);

    const std::string appended = appendedRecords(10 * 1000);

    oriel::agent::TranscriptFollower follower{followedId};
    if (!follower.update()) {
        state.SkipWithError("first update failed");
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    std::size_t entries = 0;
    for (auto _ : state) {
        out << appended;
        out.flush();
        const auto start = std::chrono::steady_clock::now();
        auto transcript = follower.update();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!transcript) {
            state.SkipWithError("update failed");
            break;
        }
        entries = transcript->entries.size();
        benchmark::DoNotOptimize(transcript);
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["appended_KB"] = static_cast<double>(appended.size()) / 1e3;
    state.counters["file_MB"] = bench.fileBytes / 1e6;
    state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_FollowTranscriptAfter10KBAppended)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(1000);

} // namespace

BENCHMARK_MAIN();
