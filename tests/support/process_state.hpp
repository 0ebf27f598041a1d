#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Shared by the tests and the benchmarks, so it depends on neither GoogleTest nor Google Benchmark.
namespace oriel::testsupport {

// What /proc tells of a process: its state letter and its parent; nothing once it is gone.
struct ProcessStat {
    char state = '?';
    long parent = 0;
};

inline std::optional<ProcessStat> processStat(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The name, in parentheses, may hold anything: the fields follow its last parenthesis.
    const auto end = stat.rfind(')');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(end + 1));
    ProcessStat found;
    if (!(fields >> found.state >> found.parent)) {
        return std::nullopt;
    }
    return found;
}

// Whether the process exists and has not ended. A zombie has ended: an orphan's may stay for good where
// the first process of the machine reaps nothing.
inline bool processRuns(long pid) {
    const auto stat = processStat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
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
