#pragma once

#include "support/io_threads.hpp"

#include <string>
#include <vector>

namespace oriel::transport::test {

using testsupport::eventually;
using testsupport::IoThreads;

struct CommandResult {
    int exitStatus = -1; // the exit code, or -1 when the command did not exit normally
    std::string output;  // its standard output
};

// Runs a command (looked up on PATH) with standard input from /dev/null and standard error discarded;
// a command still running after 60 s is killed.
CommandResult runCommand(const std::vector<std::string>& argv);

// Whether an executable of that name is on PATH.
bool hasCommand(const std::string& name);

// Sends this process's standard error to a file until `text` is called.
class CapturedStandardError {
public:
    CapturedStandardError();
    ~CapturedStandardError();
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    // Restores standard error and returns what was written to it meanwhile.
    std::string text();

private:
    std::string path_;
    int saved_ = -1;
};

} // namespace oriel::transport::test
