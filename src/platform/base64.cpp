/*
 * Converts between bytes and padded base64 in the standard alphabet. The encoder packs each three
 * bytes into a 24-bit group and emits four 6-bit indices into the alphabet. The decoder checks
 * length, characters and padding strictly against a reverse table built at compile time, so each
 * byte string is accepted in exactly one text form.
 */
#include "platform/base64.hpp"

#include <array>
#include <cstdint>

namespace oriel::platform {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each alphabet character, -1 for every other byte.
constexpr std::array<int, 256> sextets = [] {
    std::array<int, 256> values{};
    values.fill(-1);
    for (std::size_t index = 0; index < alphabet.size(); ++index) {
        values[static_cast<unsigned char>(alphabet[index])] = static_cast<int>(index);
    }
    return values;
}();

} // namespace

std::string base64Encoded(std::string_view bytes) {
    std::string text;
    // Every started three-byte group takes four characters, e.g. 4 bytes reserve 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Only full groups here; the one or two bytes left over are handled below.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                    static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                                    static_cast<std::uint8_t>(bytes[i + 2]);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += alphabet[group >> 6 & 63];
        text += alphabet[group & 63];
    }
    // Tail example: one byte left gives two characters and "==", two bytes give three characters
    // and "=".
    if (const std::size_t left = bytes.size() - i; left > 0) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (left == 2) {
            group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        }
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += left == 2 ? alphabet[group >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::string> base64Decoded(std::string_view text) {
    // An empty text passes this check and decodes to an empty string.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding only at the very end: "xx==" or "xxx=".
        const std::size_t padding =
            last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            // Padded positions add zero sextets, so the group keeps its 24-bit layout.
            const int value = j < 4 - padding ? sextets[static_cast<unsigned char>(text[i + j])] : 0;
            if (value < 0) {
                return std::nullopt;
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // The bits that padding leaves unused are zero, so that each byte string has one text.
        if ((padding == 2 && (group & 0xFFFF) != 0) || (padding == 1 && (group & 0xFF) != 0)) {
            return std::nullopt;
        }
        // Three bytes are emitted without padding, two with one "=", one with two.
        bytes += static_cast<char>(group >> 16 & 0xFF);
        if (padding < 2) {
            bytes += static_cast<char>(group >> 8 & 0xFF);
        }
        if (padding < 1) {
            bytes += static_cast<char>(group & 0xFF);
        }
    }
    return bytes;
}

} // namespace oriel::platform
