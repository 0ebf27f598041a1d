#pragma once

#include "hub/preview/file_previewer.hpp"
#include "hub/preview/preview_path.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace oriel::hub::FilePreviewer {

// Below the home folder, the places that hold credentials, histories, browser and mail data, and the
// bridge's own support folder: never previewed, even inside an allowed root.
inline constexpr std::array<std::string_view, 29> deniedHomeSubpaths{
    "/.ssh",
    "/.gnupg",
    "/.aws",
    "/.kube",
    "/.docker",
    "/.netrc",
    "/.npmrc",
    "/.git-credentials",
    "/.config/gh",
    "/.zsh_history",
    "/.bash_history",
    "/.local/share/keyrings",
    "/.password-store",
    "/.mozilla",
    "/.config/google-chrome",
    "/.config/chromium",
    "/.thunderbird",
    "/.local/share/evolution",
    "/.config/gcloud",
    "/.azure",
    "/.pgpass",
    "/.pypirc",
    "/.cargo/credentials",
    "/.cargo/credentials.toml",
    "/.local/share/fish/fish_history",
    "/.python_history",
    "/.psql_history",
    "/.zhistory",
    "/.local/share/Tidewell",
};

// The folders a preview may read below, built afresh from the hub's state at each call.
struct PreviewRoots {
    std::string home;
    std::string temporary;
    std::vector<std::string> allowed;
};

PreviewRoots previewRoots(const FilePreviewScope& scope);

// Whether the preview may read the normalised `requested` path.
bool isPreviewAllowed(const PreviewRoots& roots, const RequestedPath& requested);

} // namespace oriel::hub::FilePreviewer
