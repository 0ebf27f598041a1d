#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base64 with the standard alphabet, padded, on one line (RFC 4648, section 4).
namespace oriel::platform {

std::string base64Encoded(std::string_view bytes);

// The bytes of a padded text of the standard alphabet; nothing when it holds any other character (a
// line break or a blank included), its length is not a multiple of four, or its padding is wrong
// (misplaced, or after a last character whose unused bits are not zero).
std::optional<std::string> base64Decoded(std::string_view text);

} // namespace oriel::platform
