/*
 * Runs a cloud session's turn through the external agy program rather than the ACP agent.
 * startRemoteAgentTurn builds the child-process spec, records the run under its session, marks the
 * turn carried and awaits the run on the strand. remoteAgentRunEnded removes that run and turns
 * its exit status and output into an error or a completed turn. completeRemoteAgentTurn keeps the
 * conversation id from the reply so later turns can pass it back. Each step carries the turn's
 * generation, so endTurn and hasTurnEnded can tell a finished run from the current turn.
 */
#include "agent/acp/agy_locator.hpp"
#include "hub/session_hub.hpp"
#include "hub/session_hub_executors.hpp"
#include "hub/timeline_entries.hpp"
#include "platform/unicode_text.hpp"

#include <boost/asio/detached.hpp>

namespace oriel::hub {

namespace asio = boost::asio;
using protocol::ServerMessage;

void SessionHub::startRemoteAgentTurn(const std::string& sessionId, const std::string& text) {
    // operator[] creates a turn record for a session that has none, so the generation can always
    // be read.
    const auto generation = state_.turns[sessionId].generation;
    const auto agy = agent::ACPClient::locateAgy();
    // Without the executable the turn ends at once with an error, and no process is started.
    if (!agy) {
        endTurn(sessionId, generation, "error", std::string(agyMissingMessage));
        return;
    }
    const auto* session = state_.session(sessionId);
    // An unknown session gives an empty project.
    const auto project = session ? platform::trimmed(session->cwd) : std::string{};
    std::optional<std::string> conversationId;
    // The conversation id stays absent unless an earlier reply stored one for this session.
    if (const auto found = state_.cloudConversationIds.find(sessionId);
        found != state_.cloudConversationIds.end()) {
        conversationId = found->second;
    }

    platform::ChildProcessSpec spec;
    spec.executable = *agy;
    spec.arguments = remoteAgentArgumentList(conversationId, project, text);
    // The child gets the current environment with the shell credentials removed by
    // withoutShellCredentials.
    spec.environment = agent::withoutShellCredentials(platform::currentEnvironment());
    // Standard input is null, so the child cannot wait on input; both outputs are piped and read
    // once the run ends.
    spec.standardInput = platform::ChildStream::null;
    spec.standardOutput = platform::ChildStream::pipe;
    spec.standardError = platform::ChildStream::pipe;

    auto run = std::make_shared<RemoteAgentRun>(executor_);
    // Runs are kept in a multimap, so a session can hold several, and closeSession terminates
    // every run of the session.
    remoteAgentRuns_.emplace(sessionId, run);
    // While the turn is carried, transcript loading and polling leave the session's timeline
    // alone.
    carryTurn(sessionId, generation);
    asio::co_spawn(
        strand_,
        [hub = weak_from_this(), run, spec = std::move(spec), sessionId,
         generation]() -> asio::awaitable<void> {
            const auto outcome = co_await run->run(spec);
            // If the hub is gone when the run ends, the outcome is dropped.
            if (const auto self = hub.lock()) {
                self->remoteAgentRunEnded(sessionId, run, generation, outcome);
            }
        },
        asio::detached);
}

void SessionHub::remoteAgentRunEnded(const std::string& sessionId, const std::shared_ptr<RemoteAgentRun>& run,
                                     std::uint64_t generation, const RemoteAgentRun::Outcome& outcome) {
    const auto [first, last] = remoteAgentRuns_.equal_range(sessionId);
    // Only the entry for this run is erased; other runs of the same session stay.
    for (auto entry = first; entry != last; ++entry) {
        if (entry->second == run) {
            remoteAgentRuns_.erase(entry);
            break;
        }
    }
    // A launch error ends the turn before any output or exit status is looked at.
    if (outcome.launchError) {
        endTurn(sessionId, generation, "error", *outcome.launchError);
        return;
    }
    const auto reply = readRemoteAgentOutput(outcome.standardOutput);
    // A nonzero status gives an error built from the trimmed standard error, the parsed reply and
    // the status.
    if (outcome.status != 0) {
        endTurn(
            sessionId, generation, "error",
            remoteAgentErrorMessage(platform::trimmed(outcome.standardError), reply.reply, outcome.status));
        return;
    }
    // An empty reply is replaced by emptyRemoteAgentReply, so the timeline always gets a visible
    // answer.
    completeRemoteAgentTurn(sessionId, generation, reply.conversationId,
                            reply.reply.empty() ? std::string(emptyRemoteAgentReply) : reply.reply);
}

void SessionHub::completeRemoteAgentTurn(const std::string& sessionId, std::uint64_t generation,
                                         const std::optional<std::string>& conversationId,
                                         const std::string& reply) {
    if (conversationId) {
        // The conversation id is stored even when the turn has already ended.
        state_.cloudConversationIds[sessionId] = *conversationId;
    }
    // A turn the hub has ended (its cancel's watchdog, the next prompt) takes nothing more of its run.
    auto* session = state_.session(sessionId);
    if (session && !state_.hasTurnEnded(sessionId, generation)) {
        auto entry = makeTimelineEntry(protocol::TimelineKind::assistant, reply);
        session->timeline.push_back(entry);
        session->updatedAt = platform::now();
        broadcast(ServerMessage::TimelineAppended{sessionId, std::move(entry)});
    }
    // endTurn is called whether or not the reply was appended.
    endTurn(sessionId, generation, "end_turn", std::nullopt);
}

} // namespace oriel::hub
