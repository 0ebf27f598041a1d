/*
 * Reads back what was captured from standard output (descriptor 1) and standard error (descriptor
 * 2), keeping only lines that begin with "[Bridge]". Unless the object was built with
 * BonjourLines::kept, it also drops the "[Bridge] Bonjour" lines.
 */
#include "captured_output.hpp"

#include "lan_test_support.hpp"

#include <utility>

namespace oriel::transport::test {

CapturedOutput::CapturedOutput(BonjourLines bonjour)
    : bonjour_(bonjour) {}

std::vector<std::string> CapturedOutput::bridgeLines(const testsupport::CapturedStream& stream) const {
    std::vector<std::string> lines;
    for (auto& line : stream.lines()) {
        if (line.starts_with("[Bridge]") &&
            (bonjour_ == BonjourLines::kept || !line.starts_with("[Bridge] Bonjour"))) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::vector<std::string> CapturedOutput::outputLines() const {
    return bridgeLines(output_);
}

std::vector<std::string> CapturedOutput::errorLines() const {
    return bridgeLines(error_);
}

bool CapturedOutput::waitForLine(const std::string& prefix) const {
    // Each check rescans both streams through the same filter, so a Bonjour prefix can only match
    // when those lines are kept.
    return eventually(
        [&] {
            for (const auto* stream : {&output_, &error_}) {
                for (const auto& line : bridgeLines(*stream)) {
                    if (line.starts_with(prefix)) {
                        return true;
                    }
                }
            }
            return false;
        },
        std::chrono::seconds(60));
}

} // namespace oriel::transport::test
