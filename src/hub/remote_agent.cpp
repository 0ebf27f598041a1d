/*
 * Builds the argument list for one remote-agent turn, reads the tool's line-by-line JSON output
 * into a conversation id and a reply, and picks an error message. RemoteAgentRun runs the process
 * on a strand of its own. runOnStrand and terminate touch child_ and terminated_ only on that
 * strand. A terminate that comes before launch sets the flag, and the later run refuses to start;
 * one that comes during the run ends the live child.
 */
#include "hub/remote_agent.hpp"

#include "agent/acp/acp_client.hpp"
#include "platform/json_text.hpp"
#include "platform/shielded_spawn.hpp"
#include "platform/unicode_text.hpp"

#include <system_error>

#include <boost/asio/dispatch.hpp>

namespace oriel::hub {

namespace asio = boost::asio;

std::vector<std::string> remoteAgentArgumentList(const std::optional<std::string>& conversationId,
                                                 const std::string& project, const std::string& text) {
    std::vector<std::string> arguments(remoteAgentArguments.begin(), remoteAgentArguments.end());
    // An empty conversation id counts as none; a project starting with "/" is a path, which the
    // tool is not given.
    if (conversationId && !conversationId->empty()) {
        arguments.insert(arguments.end(), {"--conversation", *conversationId});
    } else if (!project.empty() && project != "/" && !project.starts_with('/')) {
        arguments.insert(arguments.end(), {"--project", project});
    }
    arguments.insert(arguments.end(), {"--", text});
    return arguments;
}

RemoteAgentReply readRemoteAgentOutput(std::string_view standardOutput) {
    RemoteAgentReply result;
    std::size_t start = 0;
    while (start < standardOutput.size()) {
        auto end = standardOutput.find('\n', start);
        if (end == std::string_view::npos) {
            end = standardOutput.size();
        }
        const auto line = standardOutput.substr(start, end - start);
        start = end + 1;
        // Lines that are empty, not JSON, or not an object are skipped, so plain text mixed into
        // the output is ignored.
        const auto parsed = line.empty() ? std::nullopt : platform::parseJson(line);
        if (!parsed || !parsed->is_object()) {
            continue;
        }
        const auto& object = parsed->get_object();
        // An empty "conversation_id" hides "session_id".
        auto conversation = platform::stringMember(object, "conversation_id");
        if (!conversation) {
            conversation = platform::stringMember(object, "session_id");
        }
        // A later line's id replaces an earlier one, so the last non-empty id wins.
        if (conversation && !conversation->empty()) {
            result.conversationId = std::string(*conversation);
        }
        const auto text = [&object](std::string_view key) {
            const auto value = platform::stringMember(object, key);
            return value && !value->empty() ? value : std::nullopt;
        };
        // A "result" replaces what was gathered so far, while "delta" and "text" pieces are
        // appended. For example, deltas "Bon" and "jour" followed by a result "Bonjour !" leave
        // "Bonjour !".
        if (const auto value = text("result")) {
            result.reply = *value;
        } else if (const auto delta = text("delta")) {
            result.reply += *delta;
        } else if (const auto plain = text("text")) {
            result.reply += *plain;
        } else if (const auto* message = platform::objectMember(object, "message")) {
            if (const auto content = platform::stringMember(*message, "content");
                content && !content->empty()) {
                result.reply = *content;
            }
        }
    }
    // With no recognised reply, the trimmed raw output stands as the reply.
    if (result.reply.empty()) {
        result.reply = platform::trimmed(standardOutput);
    }
    return result;
}

std::string remoteAgentErrorMessage(const std::string& standardError, const std::string& reply, int status) {
    if (!standardError.empty()) {
        return standardError;
    }
    if (!reply.empty()) {
        return reply;
    }
    return "Remote Agent indisponible (code " + std::to_string(status) + ")";
}

RemoteAgentRun::RemoteAgentRun(const asio::any_io_executor& executor)
    : strand_(asio::make_strand(executor)) {}

asio::awaitable<RemoteAgentRun::Outcome> RemoteAgentRun::run(platform::ChildProcessSpec spec) {
    // The lambda holds a shared pointer, keeping the run alive until runOnStrand finishes.
    return platform::spawnShielded(strand_, [self = shared_from_this(), spec = std::move(spec)]() mutable {
        return self->runOnStrand(std::move(spec));
    });
}

asio::awaitable<RemoteAgentRun::Outcome> RemoteAgentRun::runOnStrand(platform::ChildProcessSpec spec) {
    if (terminated_) {
        co_return Outcome{-1, {}, {}, std::string("arrêté")};
    }
    spec.terminationGrace = agent::terminationGrace;
    try {
        child_ = std::make_shared<platform::ChildProcess>(strand_, spec);
    } catch (const std::system_error& error) {
        co_return Outcome{-1, {}, {}, std::string(error.what())};
    }
    const auto output = co_await platform::collectOutput(child_);
    // child_ is cleared once the output is in, so a later terminate finds nothing to end.
    child_.reset();
    co_return Outcome{output.status, platform::makeValidUtf8(output.standardOutput),
                      platform::makeValidUtf8(output.standardError), std::nullopt};
}

void RemoteAgentRun::terminate() {
    asio::dispatch(strand_, [self = shared_from_this()] {
        self->terminated_ = true;
        if (self->child_) {
            platform::terminateWithin(self->child_, agent::terminationGrace);
        }
    });
}

} // namespace oriel::hub
