/*
 * Builds WebSocket bytes by hand and reads a server's raw bytes from a loopback TCP socket.
 * clientFrame and textFrameHeadOf encode frame heads with lengthField and one fixed mask key.
 * parseServerFrames splits buffered server bytes into whole frames and counts the bytes of a frame
 * cut short. RawWebSocketClient appends everything it receives to frameBytes_; readUpgradeAnswer
 * removes the HTTP answer from the front. After that, readFrames and readToEnd re-parse the whole
 * buffer each time, so every result holds all frames since the upgrade.
 */
#include "raw_websocket_client.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace oriel::transport::test {
namespace {

// The longest a single poll waits for bytes.
constexpr int patienceMilliseconds = 60000;
// The same key masks every client frame, so the masked bytes a test sends are always the same.
constexpr std::uint8_t maskKey[4] = {0x37, 0xFA, 0x21, 0x3D};

// The frame's length field after its second byte's seven bits.
std::string lengthField(std::uint8_t maskBit, std::uint64_t size) {
    // Sizes below 126 fit the seven bits; up to 0xFFFF take the marker 126 and two bytes; larger
    // sizes take 127 and eight bytes, most significant first. For example, 300 gives maskBit|126,
    // 0x01, 0x2C.
    std::string field;
    if (size < 126) {
        field.push_back(static_cast<char>(maskBit | size));
    } else if (size <= 0xFFFF) {
        field.push_back(static_cast<char>(maskBit | 126));
        field.push_back(static_cast<char>(size >> 8));
        field.push_back(static_cast<char>(size));
    } else {
        field.push_back(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            field.push_back(static_cast<char>(size >> shift));
        }
    }
    return field;
}

} // namespace

WireFrames parseServerFrames(std::string_view bytes) {
    WireFrames parsed;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto byte = [&](std::size_t index) { return static_cast<std::uint8_t>(bytes[index]); };
        std::size_t headSize = 2;
        if (bytes.size() - at < headSize) {
            break;
        }
        // Server frames carry no mask key, so the mask bit is dropped and the head is two bytes
        // plus any extended length.
        std::uint64_t size = byte(at + 1) & 0x7F;
        const std::size_t extended = size == 126 ? 2 : size == 127 ? 8 : 0;
        headSize += extended;
        if (bytes.size() - at < headSize) {
            break;
        }
        if (extended > 0) {
            size = 0;
            for (std::size_t index = 0; index < extended; ++index) {
                size = (size << 8) | byte(at + 2 + index);
            }
        }
        // Comparing what remains, rather than adding headSize and size, keeps a huge 64-bit size
        // from wrapping around.
        if (bytes.size() - at - headSize < size) {
            break;
        }
        parsed.frames.push_back({byte(at), std::string(bytes.substr(at + headSize, size))});
        at += headSize + size;
    }
    // This stops at the first incomplete frame; whatever follows it counts as cut bytes, including
    // the rest of the stream.
    parsed.cutBytes = bytes.size() - at;
    return parsed;
}

std::string clientFrame(std::uint8_t head, std::string_view payload, bool masked) {
    std::string frame(1, static_cast<char>(head));
    frame += lengthField(masked ? 0x80 : 0x00, payload.size());
    // An unmasked frame lets a test send what a client must not send.
    if (!masked) {
        return frame.append(payload);
    }
    frame.append(reinterpret_cast<const char*>(maskKey), 4);
    // Each payload byte is XORed with key byte index % 4.
    for (std::size_t index = 0; index < payload.size(); ++index) {
        frame.push_back(static_cast<char>(payload[index] ^ maskKey[index % 4]));
    }
    return frame;
}

std::string textFrameHeadOf(std::uint64_t size) {
    // 0x81 is a final text frame. The mask bit is set and the key follows, but no payload does, so
    // a test can announce a size without sending it.
    return std::string(1, '\x81') + lengthField(0x80, size) +
           std::string(reinterpret_cast<const char*>(maskKey), 4);
}

// The key and version 13 are fixed; only the authorization header varies.
std::string upgradeRequest(std::string_view authorization) {
    return "GET / HTTP/1.1\r\nHost: localhost\r\nAuthorization: " + std::string(authorization) +
           "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

RawWebSocketClient::RawWebSocketClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is closed before throwing, because the destructor does not run for a constructor
    // that throws.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("cannot connect to the server");
    }
}

RawWebSocketClient::~RawWebSocketClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void RawWebSocketClient::write(std::string_view bytes) {
    // MSG_NOSIGNAL makes a closed peer give an error instead of a SIGPIPE that would end the test
    // program; any send that does not take every byte throws.
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("short send");
    }
}

bool RawWebSocketClient::readSome() {
    pollfd ready{fd_, POLLIN, 0};
    int polled = 0;
    // Only an interrupted poll is retried; a timeout of a minute returns 0 and ends the read.
    while ((polled = ::poll(&ready, 1, patienceMilliseconds)) < 0 && errno == EINTR) {
    }
    if (polled <= 0) {
        return false;
    }
    char buffer[65536];
    const auto count = ::recv(fd_, buffer, sizeof buffer, 0);
    // recv returns 0 once the server has closed the stream.
    if (count <= 0) {
        return false;
    }
    frameBytes_.append(buffer, static_cast<std::size_t>(count));
    return true;
}

std::string RawWebSocketClient::readUpgradeAnswer() {
    auto end = frameBytes_.find("\r\n\r\n");
    while (end == std::string::npos && readSome()) {
        end = frameBytes_.find("\r\n\r\n");
    }
    // An empty result means the stream ended or went quiet before the answer's blank line arrived.
    if (end == std::string::npos) {
        return {};
    }
    // The status line is the first line of the answer. Erasing up to and including the blank line
    // keeps any bytes sent right after it as the start of the frames.
    std::string status = frameBytes_.substr(0, frameBytes_.find("\r\n"));
    frameBytes_.erase(0, end + 4);
    return status;
}

WireFrames RawWebSocketClient::readFrames(std::size_t count) {
    auto parsed = parseServerFrames(frameBytes_);
    // Each round re-parses the whole buffer, so `count` includes frames that earlier calls already
    // returned.
    while (parsed.frames.size() < count && readSome()) {
        parsed = parseServerFrames(frameBytes_);
    }
    return parsed;
}

WireFrames RawWebSocketClient::readToEnd() {
    // This ends when the server closes, on an error, or after a minute without a byte.
    while (readSome()) {
    }
    return parseServerFrames(frameBytes_);
}

} // namespace oriel::transport::test
