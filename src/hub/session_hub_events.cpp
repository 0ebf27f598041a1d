/*
 * Takes events from the agent client onto the hub's strand, folds them into the hub state, and
 * carries out the follow-ups that folding asks for. installEventHandler posts each event to the
 * strand while holding only a weak pointer to the hub. handleEvent broadcasts the folded outcome,
 * then spawns an automatic approval or a cancellation answer. The spawned coroutines capture acp_
 * by value, so their call to the agent can finish after the hub is gone. The approval note is
 * appended only if the hub still exists.
 */
#include "hub/event_folding.hpp"
#include "hub/session_hub.hpp"
#include "hub/session_hub_executors.hpp"
#include "hub/timeline_entries.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace oriel::hub {

namespace asio = boost::asio;
using protocol::ServerMessage;

void SessionHub::installEventHandler() {
    // The handler holds a weak pointer, so the agent client never keeps the hub alive; events that
    // arrive after the hub is destroyed are dropped when lock fails.
    acp_->setEventHandler([hub = weak_from_this(), strand = strand_](const agent::ACPEvent& event) {
        // One hop per event, in the order the agent client emits them: chunks of one answer never
        // overtake each other.
        asio::post(strand, [hub, event] {
            if (auto self = hub.lock()) {
                self->handleEvent(event);
            }
        });
    });
}

void SessionHub::handleEvent(const agent::ACPEvent& event) {
    // The broadcasts go out before any approval or refusal is started; those run later as spawned
    // coroutines on the same strand.
    auto outcome = foldEvent(state_, event);
    broadcast(outcome.broadcasts);
    if (outcome.autoApproval) {
        startAutoApproval(std::move(*outcome.autoApproval));
    }
    if (outcome.refusedRequestId) {
        answerCancelled({std::move(*outcome.refusedRequestId)});
    }
}

void SessionHub::answerCancelled(std::vector<std::string> requestIds) {
    // An empty list spawns nothing.
    if (requestIds.empty()) {
        return;
    }
    asio::co_spawn(
        strand_,
        [acp = acp_, requestIds = std::move(requestIds)]() -> asio::awaitable<void> {
            for (const auto& requestId : requestIds) {
                // Cancellations are sent one at a time, each awaited before the next.
                co_await acp->cancelPermission(requestId);
            }
        },
        asio::detached);
}

void SessionHub::startAutoApproval(AutoApproval approval) {
    asio::co_spawn(
        strand_,
        [hub = weak_from_this(), acp = acp_, approval = std::move(approval)]() -> asio::awaitable<void> {
            // A hub gone before the coroutine starts means no answer is sent; once the answer is
            // sent, the note needs a second lock.
            if (hub.expired()) {
                co_return;
            }
            // Whether the agent client still held the request does not matter: the note is made anyway.
            co_await acp->respondToPermission(approval.requestId, approval.optionId);
            if (auto self = hub.lock()) {
                self->appendAutoApprovalNote(approval.sessionId, approval.title, approval.levelShortTitle);
            }
        },
        asio::detached);
}

void SessionHub::appendAutoApprovalNote(const std::string& sessionId, const std::string& title,
                                        const std::string& levelShortTitle) {
    auto* session = state_.session(sessionId);
    // The session may have closed while the answer was awaited; then no note is recorded.
    if (!session) {
        return;
    }
    auto note = makeSystemNote(autoApprovalNoteText(levelShortTitle, title));
    session->timeline.push_back(note);
    session->updatedAt = platform::now();
    broadcast(ServerMessage::TimelineAppended{sessionId, std::move(note)});
}

} // namespace oriel::hub
