/*
 * Builds the head of a final, unmasked WebSocket text frame, using the shortest length form for
 * the payload size.
 */
#include "transport/lan/websocket_frame.hpp"

namespace oriel::transport {

TextFrameHeader textFrameHeader(std::uint64_t payloadSize) {
    TextFrameHeader header;
    // FIN bit plus opcode 1 (text). The mask bit stays clear, since server frames carry no mask.
    header.bytes[0] = 0x81;
    if (payloadSize < 126) {
        header.bytes[1] = static_cast<std::uint8_t>(payloadSize);
        header.size = 2;
    } else if (payloadSize <= 0xFFFF) {
        header.bytes[1] = 126;
        header.bytes[2] = static_cast<std::uint8_t>(payloadSize >> 8);
        header.bytes[3] = static_cast<std::uint8_t>(payloadSize);
        header.size = 4;
    } else {
        // For example, 70000 bytes gives 127, then the size as eight big-endian bytes: 00 00 00 00
        // 00 01 11 70.
        header.bytes[1] = 127;
        for (int index = 0; index < 8; ++index) {
            header.bytes[2 + index] = static_cast<std::uint8_t>(payloadSize >> (8 * (7 - index)));
        }
        header.size = 10;
    }
    return header;
}

} // namespace oriel::transport
