/*
 * Turns a path sent by the companion into the text that access checks compare. Percent escapes are
 * decoded and a tilde expanded, then the path is made absolute and lexically standardised. The
 * longest existing prefix is resolved with realpath, and the missing rest is appended as written.
 */
#include "hub/preview/preview_path.hpp"

#include "platform/paths.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/unicode_text.hpp"

#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

namespace oriel::hub::FilePreviewer {
namespace {

std::string currentFolder() {
    // getcwd with a null buffer allocates its result; when the current folder cannot be read, "/"
    // is used instead.
    std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
    return folder ? std::string(folder.get()) : std::string("/");
}

std::string lexicallyStandardised(std::string_view absolute) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= absolute.size()) {
        const auto end = std::min(absolute.find('/', start), absolute.size());
        const std::string_view part = absolute.substr(start, end - start);
        // A ".." above the root is dropped, so "/../etc" becomes "/etc".
        if (part == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            kept.push_back(part);
        }
        start = end + 1;
    }
    std::string path;
    for (const auto part : kept) {
        path += '/';
        path.append(part);
    }
    return path.empty() ? "/" : path;
}

std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::optional<std::string>(real.get()) : std::nullopt;
}

std::string joined(const std::string& folder, std::string_view rest) {
    // Avoids a doubled slash: joining "/" with "/x" gives "/x", not "//x".
    return folder == "/" ? std::string(rest) : folder + std::string(rest);
}

} // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    auto decoded = platform::percentDecoded(text);
    if (!decoded || !platform::isValidUtf8(*decoded)) {
        return std::nullopt;
    }
    return decoded;
}

std::string normalisedLocation(std::string_view path) {
    const std::string absolute =
        path.starts_with('/') ? std::string(path) : currentFolder() + "/" + std::string(path);
    const std::string standardised = lexicallyStandardised(absolute);
    // Resolve the longest part that exists; what lies beyond it cannot hold a link.
    std::string head = standardised;
    std::string tail;
    for (;;) {
        if (auto real = realPath(head)) {
            return tail.empty() ? *real : joined(*real, tail);
        }
        if (head == "/") {
            return standardised;
        }
        const auto slash = head.rfind('/');
        // Example: for "/a/b/c" where only "/a" exists, tail grows to "/c" then "/b/c", and the
        // result is realpath("/a") followed by "/b/c".
        tail = head.substr(slash) + tail;
        head = slash == 0 ? std::string("/") : head.substr(0, slash);
    }
}

RequestedPath normalisedRequest(std::string_view text) {
    const std::optional<std::string> decoded = percentDecoded(text);
    // When decoding fails the raw text is used, so a name holding a stray "%" is still looked up
    // as written.
    const std::string& sent = decoded ? *decoded : std::string(text);
    RequestedPath requested;
    // Both texts are checked, since "%00" shows a NUL only once decoded, while a failed decode
    // keeps the raw text.
    requested.holdsNul = sent.find('\0') != std::string::npos || text.find('\0') != std::string_view::npos;
    requested.path = normalisedLocation(platform::expandTilde(sent));
    const auto slash = requested.path.rfind('/');
    requested.fileName = requested.path == "/" ? "/" : requested.path.substr(slash + 1);
    return requested;
}

bool isInside(std::string_view path, std::string_view folder) {
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

} // namespace oriel::hub::FilePreviewer
