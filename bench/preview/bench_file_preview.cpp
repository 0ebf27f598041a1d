// How long a file preview takes and how much memory it needs: a 6000x4000 camera-sized JPEG, which is
// re-encoded at 2400 pixels through shrink-on-load, and a 600 KB text file.
#include "hub/preview/file_previewer.hpp"
#include "support/resource_usage.hpp"
#include "support/temporary_home.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vips/vips.h>

#include <benchmark/benchmark.h>

// The process's environment, passed unchanged to the child that is spawned to write the photo.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using oriel::hub::FilePreviewScope;
namespace FilePreviewer = oriel::hub::FilePreviewer;
using oriel::bench::cpuSeconds;
using oriel::bench::maxResidentKilobytes;

// Writes a 6000x4000 photo-like JPEG (a colour gradient with sensor-like noise). Runs in a child
// process, so that making it leaves no mark on this process's peak memory.
int writePhoto(const char* path) {
    // Any nonzero return becomes the child's exit status, which leaves BenchFiles::ready false and
    // makes the photo benchmark skip.
    if (VIPS_INIT("bench_file_preview") != 0) {
        return 1;
    }
    // vips_xyz gives a two-band image of each pixel's x and y. These factors map x from 0..6000
    // and y from 0..4000 onto 0..255, so x = 3000 becomes 127.5.
    double scale[2] = {255.0 / 6000, 255.0 / 4000};
    double offset[2] = {0, 0};
    VipsImage* position = nullptr;
    VipsImage* gradient = nullptr;
    VipsImage* noise = nullptr;
    VipsImage* noisy = nullptr;
    VipsImage* joined = nullptr;
    VipsImage* pixels = nullptr;
    // The one-band noise is added to both bands of the gradient, as libvips does when one operand
    // has a single band.
    if (vips_xyz(&position, 6000, 4000, nullptr) != 0 ||
        vips_linear(position, &gradient, scale, offset, 2, nullptr) != 0 ||
        vips_gaussnoise(&noise, 6000, 4000, "sigma", 8.0, nullptr) != 0 ||
        vips_add(gradient, noise, &noisy, nullptr) != 0) {
        return 1;
    }
    // Joining the raw noise as a third band gives a three-band image, so the saved JPEG is in
    // colour.
    VipsImage* bands[2] = {noisy, noise};
    if (vips_bandjoin(bands, &joined, 2, nullptr) != 0 || vips_cast_uchar(joined, &pixels, nullptr) != 0 ||
        vips_jpegsave(pixels, path, "Q", 92, nullptr) != 0) {
        return 1;
    }
    return 0;
}

struct BenchFiles {
    oriel::testsupport::TemporaryHome home{fs::temp_directory_path() / "oriel-bench-preview-"};
    // The scope is rooted at the work directory, which holds both test files.
    FilePreviewScope scope{(home.path() / "work").string(), {}};
    std::string photo = (home.path() / "work/photo.jpg").string();
    std::string text = (home.path() / "work/notes.txt").string();
    // True only once the child has exited normally with status 0.
    bool ready = false;

    // self must name this executable. It is run again with --write-photo, which main sends to
    // writePhoto.
    explicit BenchFiles(const char* self) {
        fs::create_directories(home.path() / "work");
        std::string content;
        // Lines are appended until there are at least 614400 bytes (600 KiB). The string is then
        // cut to exactly that size, so the last line is left partial.
        for (int i = 0; content.size() < 614400; ++i) {
            content += "ligne " + std::to_string(i) + " : le chargeur de configuration lit é et 📱\n";
        }
        content.resize(614400);
        oriel::testsupport::writeFile(text, content);
        pid_t child = 0;
        std::string mode = "--write-photo";
        char* argv[] = {const_cast<char*>(self), mode.data(), photo.data(), nullptr};
        int status = 0;
        // A failed spawn, a failed wait, or an abnormal or nonzero exit all leave ready false.
        ready = posix_spawn(&child, self, nullptr, nullptr, argv, environ) == 0 &&
                waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// Set by main before any benchmark runs; files() reads it only on its first call.
const char* selfPath = nullptr;

BenchFiles& files() {
    // Built once, by the first benchmark that asks for it, and shared by both benchmarks, so the
    // photo is written a single time.
    static BenchFiles made(selfPath);
    return made;
}

void BM_PreviewPhoto6000x4000(benchmark::State& state) {
    BenchFiles& bench = files();
    if (!bench.ready) {
        state.SkipWithError("could not write the photo");
        return;
    }
    // maxResidentKilobytes reports a peak, so the growth below counts only how far the previews
    // pushed it past what came before.
    const long residentBefore = maxResidentKilobytes();
    // CPU time of the whole process, every libvips worker included.
    const double cpuBefore = cpuSeconds();
    std::int64_t jpegBytes = 0;
    for (auto _ : state) {
        const auto preview = FilePreviewer::readFile(bench.scope, bench.photo, std::nullopt, std::nullopt);
        if (!preview.base64Data || preview.mimeType != "image/jpeg") {
            state.SkipWithError("the photo was not re-encoded");
            break;
        }
        // Reported size of the re-encoded JPEG, taken from the last iteration.
        jpegBytes = preview.sizeBytes;
        benchmark::DoNotOptimize(preview);
    }
    // Wall time suffers when other processes share the cores; this does less.
    state.counters["cpu_ms_per_preview"] =
        (cpuSeconds() - cpuBefore) * 1e3 /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["file_MB"] = static_cast<double>(fs::file_size(bench.photo)) / 1e6;
    state.counters["jpeg_KB"] = static_cast<double>(jpegBytes) / 1e3;
    // Peak resident set of the whole process, and its growth over the previews.
    state.counters["peak_rss_MB"] = static_cast<double>(maxResidentKilobytes()) / 1e3;
    state.counters["rss_growth_MB"] = static_cast<double>(maxResidentKilobytes() - residentBefore) / 1e3;
}

void BM_PreviewText600KB(benchmark::State& state) {
    BenchFiles& bench = files();
    for (auto _ : state) {
        const auto preview = FilePreviewer::readFile(bench.scope, bench.text, 10, 20);
        if (!preview.textContent) {
            state.SkipWithError("the text was not read");
            break;
        }
        benchmark::DoNotOptimize(preview);
    }
    // Each iteration counts the whole 614400-byte file as processed.
    state.SetBytesProcessed(static_cast<std::int64_t>(614400) * state.iterations());
}

BENCHMARK(BM_PreviewPhoto6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PreviewText600KB)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

// The child's mode is checked before benchmark::Initialize, so its two arguments never reach the
// benchmark's flag parsing.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-photo") == 0) {
        return writePhoto(argv[2]);
    }
    // On Linux this names the running executable, so the child runs this same program.
    selfPath = "/proc/self/exe";
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
