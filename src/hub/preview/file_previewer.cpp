/*
 * Answers a mobile preview request for a file or folder on this machine. readFile normalises the
 * path, checks it against the scope's roots and takes an O_PATH handle without following links,
 * then branches on what the handle holds. A folder gives a listing of names. A regular file with
 * an image extension gives Base64 image data, sent as it is or downscaled to JPEG. Any other
 * regular file gives its text, cut at a byte bound. A regular file is reopened for reading only
 * after checking it is still the handle's inode, and every failure comes back as a preview
 * carrying an error message.
 */
#include "hub/preview/file_previewer.hpp"

#include "hub/preview/folder_listing.hpp"
#include "hub/preview/jpeg_downscaler.hpp"
#include "hub/preview/preview_access.hpp"
#include "hub/preview/preview_path.hpp"
#include "hub/preview/unlinked_open.hpp"
#include "platform/base64.hpp"
#include "platform/paths.hpp"
#include "platform/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oriel::hub::FilePreviewer {
namespace {

using platform::UniqueFd;
using protocol::MacFilePreview;

// These extensions take the image path; they are matched exactly against what extensionOf returns.
constexpr std::array<std::string_view, 10> previewImageExtensions{"png",  "jpg", "jpeg", "heic", "heif",
                                                                  "webp", "gif", "tiff", "tif",  "bmp"};
// These formats are sent as they are when small enough; the other image formats, and large files,
// are re-encoded as a downscaled JPEG.
constexpr std::array<std::string_view, 5> passthroughImageExtensions{"png", "jpg", "jpeg", "gif", "webp"};

// Like git, a NUL byte in the first block marks a file as binary.
constexpr std::size_t binaryProbeBytes = 8192;

constexpr std::string_view truncationNotice = "\n\n… (fichier tronqué à 600 Ko pour l'aperçu mobile)";

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// An answer for `requested` with every optional field absent.
MacFilePreview answer(const RequestedPath& requested, std::string mimeType, bool isImage,
                      std::int64_t sizeBytes) {
    // The path and the file name are made valid UTF-8 so that the answer can carry them as text.
    MacFilePreview preview;
    preview.path = platform::makeValidUtf8(requested.path);
    preview.fileName = platform::makeValidUtf8(requested.fileName);
    preview.mimeType = std::move(mimeType);
    preview.isImage = isImage;
    preview.sizeBytes = sizeBytes;
    return preview;
}

MacFilePreview failure(const RequestedPath& requested, std::string mimeType, bool isImage,
                       std::int64_t sizeBytes, std::string message) {
    MacFilePreview preview = answer(requested, std::move(mimeType), isImage, sizeBytes);
    preview.errorMessage = std::move(message);
    return preview;
}

MacFilePreview refused(const RequestedPath& requested) {
    return failure(requested, "text/plain", false, 0, "Accès refusé par sécurité pour ce chemin.");
}

MacFilePreview missing(const RequestedPath& requested) {
    return failure(requested, "text/plain", false, 0,
                   "Fichier introuvable sur le Mac : " + platform::makeValidUtf8(requested.fileName));
}

MacFilePreview unreadable(const RequestedPath& requested) {
    return failure(requested, "text/plain", false, 0, "Impossible de lire ce fichier.");
}

// Reads up to `limit` bytes from the current position; a failing read ends the bytes there. `complete`
// tells whether the end of the file was reached within the limit.
std::string readUpTo(int fd, std::size_t limit, bool& complete) {
    std::string bytes;
    // The buffer starts at 64 KiB, or at the limit if that is smaller, and doubles as it fills,
    // capped at the limit: a 200 KiB limit grows it to 64, then 128, then 200 KiB.
    bytes.resize(std::min<std::size_t>(limit, 64 * 1024));
    std::size_t filled = 0;
    bool ended = false;
    while (filled < limit) {
        if (filled == bytes.size()) {
            bytes.resize(std::min(limit, bytes.size() * 2));
        }
        const ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A read error ends the bytes without marking the end as reached, so complete stays false.
        if (count <= 0) {
            ended = count == 0;
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    // Reading exactly limit bytes leaves open whether the file ends there, so one more byte is
    // read; complete is true only if that read finds the end, and the probe byte is dropped.
    if (!ended && filled == limit) {
        char probe = 0;
        ssize_t count;
        do {
            count = ::read(fd, &probe, 1);
        } while (count < 0 && errno == EINTR);
        ended = count == 0;
    }
    complete = ended;
    return bytes;
}

MacFilePreview folderAnswer(const RequestedPath& requested, int pathFd) {
    // The O_PATH handle cannot be listed, so the folder is opened again through it; if that open
    // fails, the listing is empty.
    const int listed = ::openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> names = listed >= 0 ? sortedEntryNames(listed) : std::vector<std::string>{};
    if (names.size() > maxListedNames) {
        names.resize(maxListedNames);
    }
    std::string joined;
    for (const auto& name : names) {
        if (!joined.empty()) {
            joined += '\n';
        }
        joined += name;
    }
    // sizeBytes here is the length of the joined listing, not a size of the folder.
    MacFilePreview preview = answer(requested, "text/plain", false, static_cast<std::int64_t>(joined.size()));
    preview.textContent = "Dossier : " + preview.path + "\n\n" + joined;
    return preview;
}

MacFilePreview imageAnswer(const RequestedPath& requested, int fd, const std::string& extension,
                           std::int64_t size) {
    const std::string ownType = "image/" + extension;
    // Only passthrough formats whose measured size is within maxPassthroughBytes are sent
    // unchanged.
    if (contains(passthroughImageExtensions, extension) && size <= maxPassthroughBytes) {
        bool complete = false;
        const std::string bytes = readUpTo(fd, static_cast<std::size_t>(maxPassthroughBytes), complete);
        if (complete) {
            // jpg becomes image/jpeg; any other passthrough extension gives image/ plus the
            // extension, such as image/png.
            MacFilePreview preview = answer(requested, extension == "jpg" ? "image/jpeg" : ownType, true,
                                            static_cast<std::int64_t>(bytes.size()));
            preview.base64Data = platform::base64Encoded(bytes);
            return preview;
        }
        // Grown past the bound since it was measured: re-encoded like a large one.
    }
    const std::optional<std::string> jpeg = downscaledJpeg(fd, previewImagePixels);
    if (!jpeg) {
        // The failure keeps the file's own image type and its measured size.
        return failure(requested, ownType, true, size, "Impossible de décoder cette image.");
    }
    MacFilePreview preview = answer(requested, "image/jpeg", true, static_cast<std::int64_t>(jpeg->size()));
    preview.base64Data = platform::base64Encoded(*jpeg);
    return preview;
}

// Latin-1 bytes as UTF-8.
std::string fromLatin1(std::string_view bytes) {
    std::string text;
    // A quarter extra is reserved for the bytes that take two characters' worth of space.
    text.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // Each byte from 0x80 up becomes two bytes: 0xE9 gives 0xC3 (0xC0 | 3), then 0xA9
            // (0x80 | 0x29).
            text += static_cast<char>(0xC0 | byte >> 6);
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

MacFilePreview textAnswer(const RequestedPath& requested, int fd, const std::string& extension,
                          std::int64_t size, std::optional<std::int64_t> startLine,
                          std::optional<std::int64_t> endLine) {
    bool complete = false;
    const std::string bytes = readUpTo(fd, maxTextBytes, complete);
    // A NUL byte within the first binaryProbeBytes of what was read refuses the file as binary,
    // and the message names its extension.
    if (std::string_view(bytes).substr(0, binaryProbeBytes).find('\0') != std::string_view::npos) {
        return failure(requested, "application/octet-stream", false, size,
                       "Fichier binaire non prévisualisable (." + extension + ").");
    }
    // A cut at the byte bound may fall inside a character: the text ends before it.
    const std::string_view kept =
        complete ? std::string_view(bytes) : platform::withoutTruncatedUtf8Tail(bytes);
    // When the kept text is not valid UTF-8, all the bytes read are taken as Latin-1, where every
    // byte maps to a character.
    std::string text = platform::isValidUtf8(kept) ? std::string(kept) : fromLatin1(bytes);
    // The notice depends on the size that fstat measured, not on whether the read reached the end.
    if (size > static_cast<std::int64_t>(maxTextBytes)) {
        text += truncationNotice;
    }
    MacFilePreview preview =
        answer(requested, extension == "md" || extension == "markdown" ? "text/markdown" : "text/plain",
               false, size);
    preview.textContent = std::move(text);
    preview.highlightStartLine = startLine;
    // With no end line, the highlight covers the start line alone.
    preview.highlightEndLine = endLine ? endLine : startLine;
    return preview;
}

// Opens the regular file that `pathFd` holds for reading, through the same unlinked path, and only
// when it is still that file.
UniqueFd reopenForReading(const RequestedPath& requested, const struct stat& expected) {
    // O_NONBLOCK keeps the open from waiting if a FIFO now stands at the path, and O_NOCTTY keeps
    // a terminal from becoming the controlling one.
    UniqueFd fd = openWithoutLinks(requested.path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    // The file is refused unless its device and inode match those of the O_PATH handle, so a file
    // swapped in after the check is never read.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || info.st_dev != expected.st_dev ||
        info.st_ino != expected.st_ino) {
        return UniqueFd{};
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Blocking mode is restored so that reads wait for data instead of failing with EAGAIN.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return UniqueFd{};
    }
    return fd;
}

} // namespace

MacFilePreview readFile(const FilePreviewScope& scope, const std::string& path,
                        std::optional<std::int64_t> startLine, std::optional<std::int64_t> endLine) {
    const RequestedPath requested = normalisedRequest(path);
    // The normalised path is checked before anything is opened.
    if (!isPreviewAllowed(previewRoots(scope), requested)) {
        return refused(requested);
    }

    // A handle on the item itself, which opens nothing: a FIFO or a device is never opened for reading.
    const UniqueFd item = openWithoutLinks(requested.path, O_PATH);
    if (item.get() < 0) {
        // A link now stands where the checked path had none: what it leads to was never checked.
        struct stat target {};
        // An ELOOP failure from the open without links, when the path does resolve with links
        // followed, counts as refused; any other failure counts as missing.
        const bool linkedAway = errno == ELOOP && ::stat(requested.path.c_str(), &target) == 0;
        return linkedAway ? refused(requested) : missing(requested);
    }
    struct stat info {};
    if (::fstat(item.get(), &info) != 0) {
        return missing(requested);
    }
    if (S_ISDIR(info.st_mode)) {
        return folderAnswer(requested, item.get());
    }
    // FIFOs, devices and sockets get the unreadable answer without ever being opened for reading.
    if (!S_ISREG(info.st_mode)) {
        return unreadable(requested);
    }

    const std::int64_t size = info.st_size;
    const std::string extension = platform::extensionOf(requested.fileName);
    if (contains(previewImageExtensions, extension)) {
        // Never opened past the bound.
        if (size > maxImageBytes) {
            return failure(requested, "image/" + extension, true, size, "Image trop volumineuse (> 40 Mo).");
        }
        // When an image cannot be reopened, it is reported as undecodable, with its image type and
        // size.
        const UniqueFd file = reopenForReading(requested, info);
        if (file.get() < 0) {
            return failure(requested, "image/" + extension, true, size, "Impossible de décoder cette image.");
        }
        return imageAnswer(requested, file.get(), extension, size);
    }
    // Any other regular file is treated as text, whatever its extension.
    const UniqueFd file = reopenForReading(requested, info);
    if (file.get() < 0) {
        return unreadable(requested);
    }
    return textAnswer(requested, file.get(), extension, size, startLine, endLine);
}

std::optional<std::string> downscaledJPEGData(const std::string& path, int maxPixelSize) {
    // Unlike readFile, this opens the path directly, with links followed. O_NONBLOCK keeps a FIFO
    // from blocking the open, and the fstat check then rejects anything but a regular file.
    const UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Any failure gives nullopt; blocking mode is restored before decoding.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::nullopt;
    }
    return downscaledJpeg(fd.get(), maxPixelSize);
}

} // namespace oriel::hub::FilePreviewer
