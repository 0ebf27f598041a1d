#pragma once

#include "support/captured_stream.hpp"

#include <string>
#include <vector>

namespace oriel::transport::test {

// Sends this process's standard output and standard error to files for the life of the object, then
// puts them back and copies what was captured to them, so that nothing written meanwhile is lost.
class CapturedOutput {
public:
    // Whether the lines of the Bonjour advertiser are kept: most tests drop them, since it has no daemon
    // to talk to there; the advertiser's own tests read them.
    enum class BonjourLines { dropped, kept };

    explicit CapturedOutput(BonjourLines bonjour = BonjourLines::dropped);

    // The lines written so far that begin with "[Bridge]".
    std::vector<std::string> outputLines() const;
    std::vector<std::string> errorLines() const;

    // Waits (at most a minute) until a line of either stream begins with `prefix`; false if none came.
    bool waitForLine(const std::string& prefix) const;

private:
    std::vector<std::string> bridgeLines(const testsupport::CapturedStream& stream) const;

    BonjourLines bonjour_;
    testsupport::CapturedStream output_{1};
    testsupport::CapturedStream error_{2};
};

} // namespace oriel::transport::test
