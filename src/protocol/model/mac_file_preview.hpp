#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace oriel::protocol {

// The preview of one file or folder of the computer. Identity: `path`.
struct MacFilePreview {
    std::string path;
    std::string fileName;
    std::string mimeType;
    bool isImage = false;
    std::optional<std::string> textContent;
    std::optional<std::string> base64Data;
    std::int64_t sizeBytes = 0;
    std::optional<std::int64_t> highlightStartLine;
    std::optional<std::int64_t> highlightEndLine;
    std::optional<std::string> errorMessage;

    bool operator==(const MacFilePreview&) const = default;
};

} // namespace oriel::protocol
