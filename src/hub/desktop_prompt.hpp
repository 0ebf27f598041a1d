#pragma once

#include <optional>
#include <string>

// A prompt posted into a desktop conversation through the IDE's sidecar: its image goes into the
// conversation's folder, and the posted text names it.
namespace oriel::hub {

// "png" when the MIME type holds "png" (as written), else "jpg".
std::string uploadExtension(const std::optional<std::string>& mimeType);

// The text posted for the typed text and, when the image was stored, its path.
std::string postedPromptText(const std::string& text, const std::optional<std::string>& imagePath);

// What storing a prompt's image gave.
struct StoredUpload {
    // The file's path; nothing when it could not be written (the prompt goes on without it).
    std::optional<std::string> path;
    // The image was not Base64: the turn cannot be taken as asked.
    bool undecodable = false;
};

// Decodes the image and writes it, readable by the user only, as
// ~/.gemini/antigravity/brain/<session>/.user_uploaded/mobile_<seconds>_<6 hex>.<ext>.
StoredUpload storePromptImage(const std::string& sessionId, const std::string& imageBase64,
                              const std::optional<std::string>& mimeType);

// The error of a prompt whose image is not Base64.
inline constexpr const char* undecodableImageMessage = "Image jointe illisible (Base64 invalide).";

} // namespace oriel::hub
