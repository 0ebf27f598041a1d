#pragma once

#include "platform/timestamp.hpp"
#include "protocol/codec/decoding_error.hpp"
#include "protocol/model/artifact.hpp"
#include "protocol/model/git_types.hpp"
#include "protocol/model/host_status.hpp"
#include "protocol/model/mac_file_preview.hpp"
#include "protocol/model/session_state.hpp"
#include "protocol/model/workspace_item.hpp"

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace oriel::transport {

// The document carried by the snapshot record: the host's state as the companion sees it, and the
// last reply of each kind that a command asked for.
struct CloudKitBridgeSnapshot {
    protocol::HostStatus host;
    std::vector<protocol::WorkspaceItem> workspaces;
    std::vector<protocol::SessionState> sessions;
    std::vector<protocol::ArtifactSummary> artifacts;
    std::optional<protocol::ArtifactDocument> loadedArtifact;
    std::optional<protocol::GitDiffSnapshot> gitDiff;
    std::optional<protocol::GitActionResult> lastGitAction;
    std::optional<protocol::MacFilePreview> filePreview;
    platform::Timestamp updatedAt;

    bool operator==(const CloudKitBridgeSnapshot&) const = default;

    // The companion's JSON form: absent optionals leave no key.
    std::string encode() const;

    // A missing required key or a value of the wrong form fails the whole document; unknown keys are
    // ignored and a null optional reads as absent.
    static protocol::DecodeResult<CloudKitBridgeSnapshot> decode(std::string_view bytes);
};

template <class Io, class S>
requires std::same_as<std::remove_const_t<S>, CloudKitBridgeSnapshot>
void jsonFields(Io& io, S& v) {
    io("host", v.host);
    io("workspaces", v.workspaces);
    io("sessions", v.sessions);
    io("artifacts", v.artifacts);
    io("loadedArtifact", v.loadedArtifact);
    io("gitDiff", v.gitDiff);
    io("lastGitAction", v.lastGitAction);
    io("filePreview", v.filePreview);
    io("updatedAt", v.updatedAt);
}

} // namespace oriel::transport
