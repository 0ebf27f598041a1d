#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text helpers on UTF-8 strings. Lengths and cuts count user-perceived characters (extended
// grapheme clusters), so a cut never splits an emoji, a flag or a letter from its accent.
namespace oriel::platform {

// Number of grapheme clusters.
std::size_t graphemeCount(std::string_view utf8);

// The first `count` grapheme clusters (the whole text when it has no more).
std::string graphemePrefix(std::string_view utf8, std::size_t count);

// The first `count` grapheme clusters when the text has more; nothing when it has no more. One scan
// where counting and then cutting would take two.
std::optional<std::string> graphemePrefixIfLonger(std::string_view utf8, std::size_t count);

// The text without the Unicode white-space and line-break characters at both ends.
std::string trimmed(std::string_view utf8);

// Full Unicode lower-casing, independent of the locale (one character may become several).
std::string lowercased(std::string_view utf8);

bool isValidUtf8(std::string_view bytes);

// The length of the UTF-8 sequence that starts at `offset` (below the end), or, when it is ill-formed,
// the negated length of its maximal ill-formed subpart: the bytes that one U+FFFD replaces.
std::int32_t utf8SequenceLength(std::string_view bytes, std::size_t offset);

// The bytes without a UTF-8 sequence that their end cuts short (a lead byte missing continuation
// bytes), so that a cut at a byte bound never leaves half a character; anything else is kept as it is.
std::string_view withoutTruncatedUtf8Tail(std::string_view bytes);

// The bytes as valid UTF-8: each ill-formed sequence becomes U+FFFD, valid text is returned as it is.
std::string makeValidUtf8(std::string_view bytes);

} // namespace oriel::platform
