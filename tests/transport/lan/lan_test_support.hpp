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

} // namespace oriel::transport::test
