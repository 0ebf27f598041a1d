#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace oriel::transport {

// The head of an unmasked, unfragmented text frame, as a server writes one (RFC 6455): the final bit
// and the text opcode, then the payload's length in 7 bits, or 126 and 16 bits, or 127 and 64 bits.
struct TextFrameHeader {
    std::array<std::uint8_t, 10> bytes{};
    std::size_t size = 0;
};

TextFrameHeader textFrameHeader(std::uint64_t payloadSize);

} // namespace oriel::transport
