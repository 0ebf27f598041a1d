#pragma once

#include "support/temporary_home.hpp"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace oriel::agent::test {

// A temporary home folder under /tmp (short, for the socket path limit) with a bin folder first on
// PATH; HOME and PATH are restored and the folder removed at the end.
class TempHome {
public:
    // `extra` pads the home path with that many characters.
    explicit TempHome(std::size_t extra = 0);
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return home_; }
    const std::string& bin() const { return bin_; }

private:
    testsupport::TemporaryHome root_;
    std::string home_;
    std::string bin_;
    testsupport::ScopedEnv homeVariable_;
    testsupport::ScopedEnv pathVariable_;
};

// A child process whose standard error the test reads line by line; stopped and reaped at the end.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The next line of standard error without its line feed; nothing at its end or after 60 s.
    std::optional<std::string> readErrorLine();

private:
    pid_t pid_ = -1;
    int errorPipe_ = -1;
    std::string pending_;
};

// The current environment with `name` set to `value`, or removed when `value` is nothing.
std::vector<std::string> environmentWith(const std::string& name, const std::optional<std::string>& value);

using testsupport::readFile;
using testsupport::writeFile;
mode_t modeOf(const std::string& path);
bool exists(const std::string& path);

// Installs fake_agentapi.py as `folder`/agentapi.
void installFakeAgentapi(const std::string& folder);

} // namespace oriel::agent::test
