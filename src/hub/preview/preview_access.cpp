#include "hub/preview/preview_access.hpp"

#include "platform/paths.hpp"
#include "platform/unicode_text.hpp"

#include <algorithm>

namespace oriel::hub::FilePreviewer {
namespace {

// Environment files and the pairing settings, wherever they are.
bool isProtectedName(std::string_view fileName) {
    const std::string name = platform::lowercased(fileName);
    return name == ".env" || name.starts_with(".env.") || name == "bridge-config.json";
}

bool isInsideDeniedLocation(std::string_view path, const std::string& home) {
    return std::any_of(deniedHomeSubpaths.begin(), deniedHomeSubpaths.end(), [&](std::string_view subpath) {
        const std::string denied = home + std::string(subpath);
        // A denied location may itself be a link (dotfiles kept elsewhere): its target is denied too.
        return isInside(path, denied) || isInside(path, normalisedLocation(denied));
    });
}

} // namespace

PreviewRoots previewRoots(const FilePreviewScope& scope) {
    PreviewRoots roots;
    roots.home = normalisedLocation(platform::homeDirectory());
    roots.temporary = normalisedLocation(platform::temporaryDirectory());
    // An empty setting names no folder (and not the bridge's current one).
    if (!scope.workspacesRoot.empty()) {
        roots.allowed.push_back(normalisedLocation(scope.workspacesRoot));
    }
    roots.allowed.push_back(normalisedLocation(roots.home + "/.gemini/antigravity/brain"));
    roots.allowed.push_back(roots.temporary);
    for (const auto& folder : scope.sessionFolders) {
        if (folder.empty() || folder == "/") {
            continue;
        }
        // Only session folders inside the home folder (not the home folder itself) widen the preview.
        std::string normalised = normalisedLocation(folder);
        if (normalised.starts_with(roots.home + "/")) {
            roots.allowed.push_back(std::move(normalised));
        }
    }
    return roots;
}

bool isPreviewAllowed(const PreviewRoots& roots, const RequestedPath& requested) {
    if (requested.holdsNul) {
        return false;
    }
    const bool inRoot = std::any_of(roots.allowed.begin(), roots.allowed.end(),
                                    [&](const std::string& root) { return isInside(requested.path, root); });
    // Kerberos ticket caches live in the shared temporary folder.
    const bool isTicketCache =
        requested.fileName.starts_with("krb5cc_") && isInside(requested.path, roots.temporary);
    return inRoot && !isProtectedName(requested.fileName) && !isTicketCache &&
           !isInsideDeniedLocation(requested.path, roots.home);
}

} // namespace oriel::hub::FilePreviewer
