/*
 * Builds the snapshots sent to clients: a full one with every session in display order, and a
 * smaller cloud one. The cloud snapshot takes the leading sessions plus every loaded one, with
 * each timeline cut to the newest entries and long texts shortened with a marker, all by the
 * limits in `cloud_limits`.
 */
#include "hub/snapshots.hpp"

#include "hub/hub_state.hpp"
#include "platform/unicode_text.hpp"

#include <algorithm>
#include <unordered_set>

namespace oriel::hub {
namespace {

// The text cut to `limit` characters with `marker` after it, when it is longer.
void cut(std::string& text, std::size_t limit, std::string_view marker) {
    // A text of at most `limit` bytes has at most `limit` characters: no need to scan it.
    if (text.size() <= limit) {
        return;
    }
    // When a prefix comes back, the text is cut to it and the marker added; otherwise the text
    // stays whole.
    if (auto prefix = platform::graphemePrefixIfLonger(text, limit)) {
        text = std::move(*prefix);
        text += marker;
    }
}

protocol::SessionState trimmedForCloud(const protocol::SessionState& session) {
    protocol::SessionState trimmed = session;
    auto& timeline = trimmed.timeline;
    // Keeps only the newest entries by dropping the oldest from the front.
    if (timeline.size() > cloud_limits::timelineEntries) {
        timeline.erase(timeline.begin(), timeline.end() - cloud_limits::timelineEntries);
    }
    for (auto& entry : timeline) {
        cut(entry.text, cloud_limits::entryTextCharacters, cloud_limits::entryTextMarker);
        if (entry.toolOutputPreview) {
            cut(*entry.toolOutputPreview, cloud_limits::toolOutputCharacters, cloud_limits::toolOutputMarker);
        }
    }
    return trimmed;
}

} // namespace

protocol::ServerMessage makeSnapshot(const HubState& state, std::vector<protocol::WorkspaceItem> workspaces,
                                     std::vector<protocol::ArtifactSummary> artifacts) {
    protocol::ServerMessage::Snapshot snapshot;
    snapshot.host = state.hostStatus;
    snapshot.workspaces = std::move(workspaces);
    for (const auto* session : state.orderedSessions()) {
        snapshot.sessions.push_back(*session);
    }
    snapshot.artifacts = std::move(artifacts);
    return snapshot;
}

CloudSnapshot makeCloudSnapshot(const HubState& state, std::vector<protocol::WorkspaceItem> workspaces,
                                std::vector<protocol::ArtifactSummary> artifacts) {
    const auto& order = state.sessionOrder;
    // First the leading ids of the order, then each later loaded session, with the set preventing
    // duplicates. Example: leading limit 3, order A B C D E with only D loaded gives A B C D.
    const auto leading = std::min(cloud_limits::leadingSessions, order.size());
    std::vector<std::string> selected(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(leading));
    std::unordered_set<std::string> chosen(selected.begin(), selected.end());
    for (const auto& id : order) {
        const auto* session = state.session(id);
        if (session && session->historyLoaded && chosen.insert(id).second) {
            selected.push_back(id);
        }
    }
    CloudSnapshot snapshot;
    snapshot.host = state.hostStatus;
    snapshot.workspaces = std::move(workspaces);
    for (const auto& id : selected) {
        // Ids with no session behind them are skipped.
        if (const auto* session = state.session(id)) {
            snapshot.sessions.push_back(trimmedForCloud(*session));
        }
    }
    snapshot.artifacts = std::move(artifacts);
    return snapshot;
}

} // namespace oriel::hub
