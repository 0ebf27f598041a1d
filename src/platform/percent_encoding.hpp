#pragma once

#include <optional>
#include <string>
#include <string_view>

// Percent-encoding of URL parts (RFC 3986).
namespace oriel::platform {

// Every byte outside the unreserved set (letters, digits, "-", ".", "_", "~") as "%XX", so that no
// character of the text can change how a query or a path reads.
std::string percentEncoded(std::string_view text);

// The bytes that "%XX" escapes stand for; nothing when a "%" is not followed by two hexadecimal digits.
// "+" stays "+".
std::optional<std::string> percentDecoded(std::string_view text);

} // namespace oriel::platform
