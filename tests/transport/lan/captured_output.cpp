#include "captured_output.hpp"

#include "lan_test_support.hpp"
#include "support/temporary_home.hpp"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace oriel::transport::test {

CapturedOutput::CapturedOutput(BonjourLines bonjour)
    : bonjour_(bonjour)
    , output_(redirect(1))
    , error_(redirect(2)) {}

CapturedOutput::~CapturedOutput() {
    restore(output_);
    restore(error_);
}

CapturedOutput::Stream CapturedOutput::redirect(int fd) {
    std::cout.flush();
    std::fflush(nullptr);
    char pattern[] = "/tmp/oriel-output-XXXXXX";
    const int file = ::mkstemp(pattern);
    if (file < 0) {
        throw std::runtime_error("cannot create a file for a captured stream");
    }
    Stream stream{fd, ::dup(fd), pattern};
    ::dup2(file, fd);
    ::close(file);
    return stream;
}

std::string CapturedOutput::contents(const Stream& stream) {
    std::cout.flush();
    return testsupport::readFile(stream.path);
}

void CapturedOutput::restore(Stream& stream) {
    const auto text = contents(stream);
    ::dup2(stream.saved, stream.fd);
    ::close(stream.saved);
    ::unlink(stream.path.c_str());
    [[maybe_unused]] const auto written = ::write(stream.fd, text.data(), text.size());
}

std::vector<std::string> CapturedOutput::bridgeLines(const Stream& stream) const {
    std::vector<std::string> lines;
    std::istringstream in(contents(stream));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[Bridge]") &&
            (bonjour_ == BonjourLines::kept || !line.starts_with("[Bridge] Bonjour"))) {
            lines.push_back(line);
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
