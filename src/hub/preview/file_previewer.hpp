#pragma once

#include "protocol/model/mac_file_preview.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oriel::hub {

// What the hub reads from its state at the call; the preview itself runs on a worker thread.
struct FilePreviewScope {
    std::string workspacesRoot;
    std::vector<std::string> sessionFolders; // the cwd of every session the hub holds
};

// Previews of files and folders that the companion names by path: a text, an image or a folder
// listing, confined to the workspaces root, the agent IDE's brain folder, the temporary folder and the
// session folders inside the home folder, and never a credential location or a protected name.
// Synchronous and thread-safe (no shared mutable state): the hub calls it off its strand.
namespace FilePreviewer {

inline constexpr std::size_t maxTextBytes = 614400;          // 600 KiB
inline constexpr std::int64_t maxImageBytes = 41943040;      // 40 MiB
inline constexpr std::int64_t maxPassthroughBytes = 5242880; // 5 MiB
inline constexpr int previewImagePixels = 2400;              // longest side of a re-encoded image
inline constexpr std::size_t maxListedNames = 80;

// Always an answer: every refusal or failure is told in `errorMessage`.
protocol::MacFilePreview readFile(const FilePreviewScope& scope, const std::string& path,
                                  std::optional<std::int64_t> startLine, std::optional<std::int64_t> endLine);

// The image at `path` as JPEG bytes, turned upright from its orientation tag and scaled down (never up)
// so that its longer side is at most `maxPixelSize`; its first frame when it has several. Nothing when
// it cannot be opened or decoded, or is larger than the decoder accepts.
std::optional<std::string> downscaledJPEGData(const std::string& path, int maxPixelSize);

} // namespace FilePreviewer
} // namespace oriel::hub
