#include "protocol/codec/json_writer.hpp"

#include "platform/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace oriel::protocol {
namespace {

// For each byte below 0x80: 0 when it is written as it is, else the letter of its short escape, or
// 'u' for the \u00XX form.
constexpr std::array<char, 128> asciiEscapes = [] {
    std::array<char, 128> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[c] = 'u';
    }
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

} // namespace

void JsonWriter::string(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    out_.push_back('"');

    std::size_t runStart = 0; // bytes from here up to i are copied as they are
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t c = bytes[i];
        if (c < 0x80) {
            const char escape = asciiEscapes[c];
            if (escape == 0) {
                ++i;
                continue;
            }
            out_.append(text.data() + runStart, i - runStart);
            if (escape == 'u') {
                static constexpr char hex[] = "0123456789abcdef";
                const char code[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out_.append(code, 6);
            } else {
                const char code[2] = {'\\', escape};
                out_.append(code, 2);
            }
            runStart = ++i;
            continue;
        }
        // An ill-formed sequence becomes one U+FFFD, as in makeValidUtf8.
        const std::int32_t length = platform::utf8SequenceLength(text, i);
        if (length > 0) {
            i += static_cast<std::size_t>(length);
            continue;
        }
        out_.append(text.data() + runStart, i - runStart);
        out_.append(replacementCharacter);
        i += static_cast<std::size_t>(-length);
        runStart = i;
    }
    out_.append(text.data() + runStart, size - runStart);
    out_.push_back('"');
}

void JsonWriter::integer(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

} // namespace oriel::protocol
