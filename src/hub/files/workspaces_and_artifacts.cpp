/*
 * Reads the disk on each call to list workspace folders, list Markdown artifacts of the brain
 * folder, and read the text of one artifact. Listings come from listDirectory and are sorted
 * newest first by modification time. Names from callers pass holdsUnsafeText before any path is
 * built. Artifact reads open each step relative to a descriptor with O_NOFOLLOW, so a link cannot
 * redirect them.
 */
#include "hub/files/workspaces_and_artifacts.hpp"

#include "hub/files/directory_listing.hpp"
#include "platform/opened_file.hpp"
#include "platform/paths.hpp"
#include "platform/read_file.hpp"
#include "platform/unicode_text.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace oriel::hub {
namespace {

std::string joinPath(const std::string& folder, const std::string& name) {
    // Avoids a doubled slash: "/a/" with "b" gives "/a/b", as does "/a" with "b".
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

std::string_view withoutExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    // A leading dot is not an extension: ".env" stays whole, while "plan.v2.md" gives "plan.v2".
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

bool isMarkdown(std::string_view name) {
    return platform::extensionOf(name) == "md";
}

template <class T>
void sortNewestFirst(std::vector<T>& items) {
    // Stable, so entries with equal times keep the order the directory listed them in.
    std::stable_sort(items.begin(), items.end(),
                     [](const T& a, const T& b) { return a.modifiedAt > b.modifiedAt; });
}

void appendArtifacts(const std::string& folder, const std::string& sessionId,
                     std::vector<protocol::ArtifactSummary>& artifacts) {
    // A conversation's folder is the brain's own: a link there could show files from anywhere.
    const auto entries = listDirectory(folder, FolderLink::refuse);
    if (!entries) {
        return;
    }
    for (const auto& entry : *entries) {
        // Only regular files with the md extension count. Folders named *.md and links are left
        // out, since the listing does not follow links.
        if (!isMarkdown(entry.name) || !entry.isRegularFile) {
            continue;
        }
        artifacts.push_back({sessionId, entry.name, artifactTitle(entry.name), entry.modifiedAt, entry.size});
    }
}

bool holdsUnsafeText(std::string_view name) {
    // Empty text is not refused here; callers check for it where it matters.
    return name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos ||
           name.find('\0') != std::string_view::npos || name == ".";
}

// The bytes of a regular file reached from `folder` through `sessionId` (when not empty) and `fileName`
// without following a link on the way; nothing otherwise.
std::optional<std::pair<std::string, struct stat>>
readInside(const std::string& folder, const std::string& sessionId, const std::string& fileName) {
    platform::UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        return std::nullopt;
    }
    // With an empty sessionId, the file is opened directly in `folder`. Every step below `folder`
    // refuses a link, but `folder` itself may be one.
    if (!sessionId.empty()) {
        directory = platform::UniqueFd(
            ::openat(directory.get(), sessionId.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (directory.get() < 0) {
            return std::nullopt;
        }
    }
    // Non-blocking, so that a FIFO planted there cannot hold the hub.
    platform::UniqueFd file(
        ::openat(directory.get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        return std::nullopt;
    }
    struct stat attributes {};
    // Checking the opened descriptor tests the very file that will be read, not a path that could
    // change in between.
    if (::fstat(file.get(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) {
        return std::nullopt;
    }
    auto bytes = platform::readToEnd(file.get());
    if (!bytes) {
        return std::nullopt;
    }
    return std::pair{std::move(*bytes), attributes};
}

} // namespace

std::string brainDirectory() {
    return platform::homeDirectory() + "/.gemini/antigravity/brain";
}

std::vector<protocol::WorkspaceItem> listWorkspaces(const std::string& workspacesRoot) {
    std::vector<protocol::WorkspaceItem> workspaces;
    const auto entries = listDirectory(workspacesRoot);
    if (!entries) {
        return workspaces;
    }
    for (const auto& entry : *entries) {
        if (!entry.isDirectory) {
            continue;
        }
        auto path = joinPath(workspacesRoot, entry.name);
        // A .git entry of any type counts, so a work tree whose .git is a file also qualifies.
        const bool isGitRepo = ::access((path + "/.git").c_str(), F_OK) == 0;
        workspaces.push_back({entry.name, std::move(path), isGitRepo, entry.modifiedAt});
    }
    sortNewestFirst(workspaces);
    return workspaces;
}

std::vector<protocol::ArtifactSummary> listArtifacts(const std::optional<std::string>& sessionId) {
    std::vector<protocol::ArtifactSummary> artifacts;
    const auto brain = brainDirectory();
    // No brain folder means no conversations yet, which gives an empty list rather than an error.
    if (::access(brain.c_str(), F_OK) != 0) {
        return artifacts;
    }
    if (sessionId) {
        if (sessionId->empty() || holdsUnsafeText(*sessionId)) {
            return artifacts;
        }
        appendArtifacts(joinPath(brain, *sessionId), *sessionId, artifacts);
    } else if (const auto folders = listDirectory(brain)) {
        for (const auto& folder : *folders) {
            if (folder.isDirectory) {
                appendArtifacts(joinPath(brain, folder.name), folder.name, artifacts);
            }
        }
    }
    // Sorted before trimming, so the artifacts kept are the newest across all conversations.
    sortNewestFirst(artifacts);
    if (artifacts.size() > artifactListLimit) {
        artifacts.resize(artifactListLimit);
    }
    return artifacts;
}

std::optional<protocol::ArtifactDocument> readArtifact(const std::string& sessionId,
                                                       const std::string& fileName) {
    // An empty sessionId passes this check, and readInside then looks directly in the brain
    // folder.
    if (holdsUnsafeText(sessionId) || fileName.empty() || holdsUnsafeText(fileName)) {
        return std::nullopt;
    }
    auto file = readInside(brainDirectory(), sessionId, fileName);
    // Files that are not valid UTF-8 are refused rather than sent as text.
    if (!file || !platform::isValidUtf8(file->first)) {
        return std::nullopt;
    }
    return protocol::ArtifactDocument{sessionId, fileName, artifactTitle(fileName), std::move(file->first),
                                      platform::modificationTime(file->second)};
}

// Example: "my_plan-notes.md" loses ".md", becomes "my plan notes", and then "My Plan Notes".
std::string artifactTitle(const std::string& fileName) {
    auto base = std::string(withoutExtension(fileName));
    std::replace(base.begin(), base.end(), '_', ' ');
    std::replace(base.begin(), base.end(), '-', ' ');
    // Word by word, words being separated by white space: the first letter upper case, the rest lower.
    const auto text = icu::UnicodeString::fromUTF8(base);
    icu::UnicodeString title;
    bool atWordStart = true;
    for (int32_t index = 0; index < text.length();) {
        const UChar32 character = text.char32At(index);
        // Steps by code point, so a character outside the BMP is cased whole rather than as two
        // surrogate halves.
        const int32_t next = text.moveIndex32(index, 1);
        icu::UnicodeString piece(text, index, next - index);
        if (u_isUWhiteSpace(character)) {
            atWordStart = true;
        } else if (atWordStart) {
            piece.toUpper();
            atWordStart = false;
        } else {
            piece.toLower();
        }
        title += piece;
        index = next;
    }
    std::string result;
    title.toUTF8String(result);
    return result;
}

} // namespace oriel::hub
