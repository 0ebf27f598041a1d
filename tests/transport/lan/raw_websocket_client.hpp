#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oriel::transport::test {

// A frame as it came on the wire.
struct WireFrame {
    std::uint8_t head = 0; // the first byte: final bit, reserved bits and opcode
    std::string payload;

    std::uint8_t opcode() const { return head & 0x0F; }
};

// What a stream of server frames holds: its whole frames, and the bytes of a frame cut short.
struct WireFrames {
    std::vector<WireFrame> frames;
    std::size_t cutBytes = 0;
};

WireFrames parseServerFrames(std::string_view bytes);

// A client frame with the given first byte, masked unless told otherwise.
std::string clientFrame(std::uint8_t head, std::string_view payload, bool masked = true);

// A client frame's head that announces `size` bytes of a text message, with its mask key and none of
// the payload.
std::string textFrameHeadOf(std::uint64_t size);

// An upgrade request for "/" with the given authorization header.
std::string upgradeRequest(std::string_view authorization);

// A WebSocket client written straight on a loopback TCP socket, for what a client library never does:
// bytes right behind the upgrade request, frames that break the protocol, and reading every byte that the
// server sends until it closes. Every wait ends after a minute at most.
class RawWebSocketClient {
public:
    explicit RawWebSocketClient(std::uint16_t port);
    ~RawWebSocketClient();
    RawWebSocketClient(const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator=(const RawWebSocketClient&) = delete;

    // Sends the bytes with one call.
    void write(std::string_view bytes);

    // Reads until the answer to the upgrade has come whole; returns its status line. What came after it
    // is kept as the frames' first bytes.
    std::string readUpgradeAnswer();

    // Reads until the frames so far hold `count` whole frames.
    WireFrames readFrames(std::size_t count);

    // Reads until the server ends the stream; returns every frame since the upgrade.
    WireFrames readToEnd();

private:
    // Reads once; false at the stream's end, after a minute without a byte, or on an error.
    bool readSome();

    int fd_ = -1;
    std::string frameBytes_;
};

} // namespace oriel::transport::test
