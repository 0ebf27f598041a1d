/*
 * Reads the entries of a folder descriptor and returns their names sorted for a listing. Each raw
 * name is made valid UTF-8, then paired with its NFC-composed form as a sort key. The pairs are
 * sorted by key, then by the name itself, so names that compose alike, such as a precomposed and a
 * decomposed "é", sit together in a fixed order.
 */
#include "hub/preview/folder_listing.hpp"

#include "platform/unicode_text.hpp"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace oriel::hub::FilePreviewer {
namespace {

// The composed form, so that canonically equivalent names sort alike. UTF-8 bytes then compare in
// code-point order.
std::string composed(const std::string& validUtf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return validUtf8;
    }
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(validUtf8);
    // A name already in composed form is returned unchanged, which spares the normalising copy.
    if (nfc->isNormalized(text, status) && U_SUCCESS(status)) {
        return validUtf8;
    }
    // isNormalized may have left a failure in status, and normalize does nothing while one is set.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normal = nfc->normalize(text, status);
    std::string out;
    return U_SUCCESS(status) ? normal.toUTF8String(out) : validUtf8;
}

} // namespace

std::vector<std::string> sortedEntryNames(int folder) {
    DIR* stream = ::fdopendir(folder);
    if (stream == nullptr) {
        ::close(folder);
        return {};
    }
    struct Entry {
        std::string key;
        std::string name;
    };
    std::vector<Entry> entries;
    while (const dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        std::string name = platform::makeValidUtf8(entry->d_name);
        std::string key = composed(name);
        entries.push_back({std::move(key), std::move(name)});
    }
    ::closedir(stream);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& entry : entries) {
        names.push_back(std::move(entry.name));
    }
    return names;
}

} // namespace oriel::hub::FilePreviewer
