#pragma once

#include "protocol/model/artifact.hpp"
#include "protocol/model/workspace_item.hpp"

#include <optional>
#include <string>
#include <vector>

// The companion's view of the Mac's folders: the workspaces under the projects folder, and the
// Markdown artifacts of the agent's conversation folders. Stateless: every call reads the disk.
namespace oriel::hub {

// How many artifacts a list holds at most.
inline constexpr std::size_t artifactListLimit = 40;

// ~/.gemini/antigravity/brain: one folder per agent conversation.
std::string brainDirectory();

// The non-hidden folders directly under `workspacesRoot`, newest first; empty when it cannot be listed.
std::vector<protocol::WorkspaceItem> listWorkspaces(const std::string& workspacesRoot);

// The Markdown files of one conversation folder, or of all of them when no id is given, newest first,
// at most `artifactListLimit`. An id that is empty or holds "/" or ".." gives an empty list.
std::vector<protocol::ArtifactSummary> listArtifacts(const std::optional<std::string>& sessionId);

// The whole text of one file of a conversation folder; nothing when a name is refused, or the file is
// missing, no regular file inside that folder, unreadable or not UTF-8.
std::optional<protocol::ArtifactDocument> readArtifact(const std::string& sessionId,
                                                       const std::string& fileName);

// The title of an artifact: its name without the extension, "_" and "-" as spaces, each word capitalised.
std::string artifactTitle(const std::string& fileName);

} // namespace oriel::hub
