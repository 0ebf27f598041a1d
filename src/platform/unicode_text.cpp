#include "platform/unicode_text.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace oriel::platform {
namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t firstNonAscii(std::string_view text) {
    const auto it =
        std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return static_cast<std::size_t>(it - text.begin());
}

// One character break iterator per thread: creating one loads ICU's rules, which is far slower than
// using it, and an iterator must not be shared between threads.
icu::BreakIterator* characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made{
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)};
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return iterator.get();
}

// Clusters of valid UTF-8 text, counted up to `limit`, and the byte offset where they end.
struct ClusterScan {
    std::size_t clusters = 0;
    std::size_t endOffset = 0;
};

ClusterScan scanClusters(std::string_view validUtf8, std::size_t limit) {
    ClusterScan scan;
    icu::BreakIterator* breaks = characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, validUtf8.data(), static_cast<int64_t>(validUtf8.size()), &status);
    if (breaks == nullptr || U_FAILURE(status)) {
        utext_close(ut);
        // Without ICU, count code points: still never splits a UTF-8 sequence.
        std::size_t i = 0;
        while (i < validUtf8.size() && scan.clusters < limit) {
            U8_FWD_1_UNSAFE(validUtf8.data(), i);
            ++scan.clusters;
        }
        scan.endOffset = i;
        return scan;
    }
    breaks->setText(ut, status);
    std::int32_t position = breaks->first();
    while (scan.clusters < limit) {
        const std::int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) {
            break;
        }
        position = next;
        ++scan.clusters;
    }
    scan.endOffset = static_cast<std::size_t>(position);
    utext_close(ut);
    return scan;
}

// In pure ASCII every byte is a cluster except CR LF, which is one.
std::size_t asciiClusterCount(std::string_view text) {
    std::size_t count = text.size();
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\n' && text[i - 1] == '\r') {
            --count;
        }
    }
    return count;
}

// Where the first clusters of a text end, and whether more follow. A text that is not valid UTF-8 is
// scanned in its valid form, kept here.
struct PrefixScan {
    std::optional<std::string> valid;
    std::size_t end = 0;
    bool longer = false;

    std::string prefix(std::string_view utf8) const {
        return std::string{(valid ? std::string_view{*valid} : utf8).substr(0, end)};
    }
};

PrefixScan scanPrefix(std::string_view utf8, std::size_t count) {
    // Fast path: the boundaries strictly inside the leading ASCII run are known without ICU (the last
    // ASCII byte may combine with a following mark, so the boundary after it is not). A CR LF pair is
    // taken whole even when its LF is that last byte: nothing combines with a line feed.
    const std::size_t asciiEnd = firstNonAscii(utf8);
    std::size_t clusters = 0;
    std::size_t i = 0;
    const std::size_t safeEnd = asciiEnd == utf8.size() ? asciiEnd : (asciiEnd == 0 ? 0 : asciiEnd - 1);
    while (i < safeEnd && clusters < count) {
        i += (utf8[i] == '\r' && i + 1 < asciiEnd && utf8[i + 1] == '\n') ? 2 : 1;
        ++clusters;
    }
    PrefixScan scan;
    if (clusters == count || i == utf8.size()) {
        // The bytes left over start at a boundary, so they hold one cluster or more.
        scan.end = i;
        scan.longer = i < utf8.size();
        return scan;
    }
    if (!isValidUtf8(utf8)) {
        scan.valid = makeValidUtf8(utf8);
    }
    const std::string_view text = scan.valid ? std::string_view{*scan.valid} : utf8;
    scan.end = scanClusters(text, count).endOffset;
    scan.longer = scan.end < text.size();
    return scan;
}

} // namespace

std::size_t graphemeCount(std::string_view utf8) {
    if (isAscii(utf8)) {
        return asciiClusterCount(utf8);
    }
    constexpr auto unlimited = static_cast<std::size_t>(-1);
    return scanClusters(makeValidUtf8(utf8), unlimited).clusters;
}

std::string graphemePrefix(std::string_view utf8, std::size_t count) {
    return scanPrefix(utf8, count).prefix(utf8);
}

std::optional<std::string> graphemePrefixIfLonger(std::string_view utf8, std::size_t count) {
    const auto scan = scanPrefix(utf8, count);
    if (!scan.longer) {
        return std::nullopt;
    }
    return scan.prefix(utf8);
}

std::string trimmed(std::string_view utf8) {
    std::size_t start = 0;
    std::size_t end = utf8.size();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());

    while (start < end) {
        std::int32_t i = static_cast<std::int32_t>(start);
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        start = static_cast<std::size_t>(i);
    }
    while (end > start) {
        std::int32_t i = static_cast<std::int32_t>(end);
        UChar32 c = 0;
        U8_PREV(bytes, static_cast<std::int32_t>(start), i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        end = static_cast<std::size_t>(i);
    }
    return std::string{utf8.substr(start, end - start)};
}

std::string lowercased(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string out{utf8};
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece{utf8.data(), static_cast<std::int32_t>(utf8.size())});
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::int32_t utf8SequenceLength(std::string_view bytes, std::size_t offset) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset;
    if (data[0] < 0x80) {
        return 1;
    }
    const auto chunk = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - offset, 4));
    UChar32 c = 0;
    std::int32_t length = 0;
    U8_NEXT(data, length, chunk, c);
    return c < 0 ? -length : length;
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::int32_t length = utf8SequenceLength(bytes, i);
        if (length < 0) {
            return false;
        }
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::string_view withoutTruncatedUtf8Tail(std::string_view bytes) {
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
        const std::size_t start = bytes.size() - back;
        const auto lead = static_cast<std::uint8_t>(bytes[start]);
        if ((lead & 0xC0) == 0x80) {
            continue;
        }
        // The sequence is ill-formed exactly at the end: only the missing bytes made it so.
        const bool cutShort = lead >= 0xC2 && lead <= 0xF4 &&
                              utf8SequenceLength(bytes, start) == -static_cast<std::int32_t>(back);
        return cutShort ? bytes.substr(0, start) : bytes;
    }
    return bytes;
}

std::string makeValidUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) {
        return std::string{bytes};
    }
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::int32_t length = utf8SequenceLength(bytes, i);
        if (length < 0) {
            out.append(replacement);
            i += static_cast<std::size_t>(-length);
        } else {
            out.append(bytes.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        }
    }
    return out;
}

} // namespace oriel::platform
