#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Shared by the tests and the benchmarks, so it depends on neither GoogleTest nor Google Benchmark.
namespace oriel::testsupport {

// Whether the process exists and has not ended. A zombie has ended: an orphan's may stay for good where
// the first process of the machine reaps nothing.
inline bool processRuns(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const auto end = stat.rfind(')');
    if (end == std::string::npos || end + 2 >= stat.size()) {
        return false;
    }
    const char state = stat[end + 2];
    return state != 'Z' && state != 'X';
}

// The whole numbers of a file of pids, one or more a line, as far as its last whole line.
inline std::vector<long> readPids(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::vector<long> pids;
    for (std::string line; std::getline(file, line) && !file.eof();) {
        std::size_t start = 0;
        while (start < line.size()) {
            std::size_t used = 0;
            try {
                pids.push_back(std::stol(line.substr(start), &used));
            } catch (const std::exception&) {
                break;
            }
            start += used;
        }
    }
    return pids;
}

} // namespace oriel::testsupport
