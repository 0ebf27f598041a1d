#pragma once

#include "platform/child_process.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

// Cloud sessions' turns: one run of the agent tool in its remote-agent mode per prompt.
namespace oriel::hub {

// The head of every run's arguments.
inline constexpr std::array<std::string_view, 4> remoteAgentArguments{"--remote-agent", "--print",
                                                                      "--output-format", "stream-json"};

// The whole argument list: the head; the remembered conversation, else a project that is a name (not
// a path); then the prompt after "--", so that a prompt beginning with "-" is never read as an option.
std::vector<std::string> remoteAgentArgumentList(const std::optional<std::string>& conversationId,
                                                 const std::string& project, const std::string& text);

// What a run's stream-JSON output says: the conversation it ran in and its reply.
struct RemoteAgentReply {
    std::optional<std::string> conversationId;
    std::string reply;
};
RemoteAgentReply readRemoteAgentOutput(std::string_view standardOutput);

// The error of a run that did not exit with 0.
std::string remoteAgentErrorMessage(const std::string& standardError, const std::string& reply, int status);

inline constexpr const char* emptyRemoteAgentReply = "(Réponse vide du Remote Agent)";
inline constexpr const char* agyMissingMessage = "Binaire `agy` introuvable sur ce Mac.";

// One run of the agent tool, on a strand of its own. It can be ended from any thread; a run that is
// ended before its launch never launches.
class RemoteAgentRun : public std::enable_shared_from_this<RemoteAgentRun> {
public:
    struct Outcome {
        int status = 0;
        std::string standardOutput;
        std::string standardError;
        // The process could not be launched: why.
        std::optional<std::string> launchError;
    };

    explicit RemoteAgentRun(const boost::asio::any_io_executor& executor);

    // Launches the process and waits for its end; both outputs are valid UTF-8.
    boost::asio::awaitable<Outcome> run(platform::ChildProcessSpec spec);

    // Ends the process and what it started (a session closed, the bridge stopping): asked first, killed
    // if it is still there three seconds later.
    void terminate();

private:
    boost::asio::awaitable<Outcome> runOnStrand(platform::ChildProcessSpec spec);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<platform::ChildProcess> child_;
    bool terminated_ = false;
};

} // namespace oriel::hub
