/*
 * Stores an image sent with a prompt in the session's upload folder under the brain directory, and
 * appends to the prompt a note that names the stored file. storePromptImage sets its second member
 * only when the base64 cannot be decoded. An unsafe session id or a file error gives a default
 * result.
 */
#include "hub/desktop_prompt.hpp"

#include "hub/files/workspaces_and_artifacts.hpp"
#include "platform/atomic_file.hpp"
#include "platform/base64.hpp"
#include "platform/file_error.hpp"
#include "platform/paths.hpp"
#include "platform/unicode_text.hpp"
#include "platform/uuid_text.hpp"

#include <chrono>

namespace oriel::hub {

std::string uploadExtension(const std::optional<std::string>& mimeType) {
    // Any MIME type that contains "png" gives png; every other type, or none, gives jpg.
    return mimeType && mimeType->find("png") != std::string::npos ? "png" : "jpg";
}

std::string postedPromptText(const std::string& text, const std::optional<std::string>& imagePath) {
    if (!imagePath) {
        return text;
    }
    const auto note = "[Image jointe depuis iPhone : " + *imagePath + "]";
    // A blank text gives the note alone, without leading blank lines.
    if (platform::trimmed(text).empty()) {
        return note;
    }
    return text + "\n\n" + note;
}

StoredUpload storePromptImage(const std::string& sessionId, const std::string& imageBase64,
                              const std::optional<std::string>& mimeType) {
    auto bytes = platform::base64Decoded(imageBase64);
    if (!bytes) {
        // This is the only failure that sets the second member; the other failures return a
        // default StoredUpload.
        return {std::nullopt, true};
    }
    // The id comes from the agent's list: it names a folder only when it is one path component.
    if (!platform::isSafePathComponent(sessionId)) {
        return {};
    }
    const auto folder = brainDirectory() + "/" + sessionId + "/.user_uploaded";
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // Example: mobile_<seconds>_<six uuid characters>.png. The uuid part keeps apart two uploads
    // made in the same second.
    const auto path = folder + "/mobile_" + std::to_string(seconds.count()) + "_" +
                      platform::newUuid().substr(0, 6) + "." + uploadExtension(mimeType);
    try {
        // Only the owner can read the folder and the file. Any FileError from either call gives a
        // default result.
        platform::createDirectories(folder, 0700);
        platform::writeFileAtomically(path, *bytes, 0600);
    } catch (const platform::FileError&) {
        return {};
    }
    return {path, false};
}

} // namespace oriel::hub
