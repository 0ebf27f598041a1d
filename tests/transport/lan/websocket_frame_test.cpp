/*
 * Checks the bytes textFrameHeader produces for server text frames: 0x81 marks a final text frame,
 * a length up to 125 fits the second byte, 126 to 65535 follow 0x7E as a 16-bit big-endian length,
 * and larger lengths follow 0x7F as a 64-bit one.
 */
#include "transport/lan/websocket_frame.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

TEST(TextFrameHeader, CarriesTheLengthInTheShortestFormTheProtocolAllows) {
    const struct {
        std::uint64_t size;
        std::vector<std::uint8_t> head;
    } cases[] = {
        {0, {0x81, 0x00}},
        {125, {0x81, 0x7D}},
        {126, {0x81, 0x7E, 0x00, 0x7E}},
        {65535, {0x81, 0x7E, 0xFF, 0xFF}},
        {65536, {0x81, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
        {0x0102030405060708, {0x81, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        const auto header = textFrameHeader(c.size);
        EXPECT_EQ(std::vector<std::uint8_t>(header.bytes.begin(), header.bytes.begin() + header.size), c.head)
            << c.size;
    }
}

} // namespace
} // namespace oriel::transport
