#pragma once

#include "transport/lan/qr_code.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the companion finds this computer: its name, its LAN address, the pairing link and its QR code.
// Stateless; every operation may run on any thread.
namespace oriel::transport::NetworkHelper {

// The computer's display name: the pretty host name (/etc/machine-info), else the network host name.
// The desktop app asks hostnamed instead (app::HostnamedHostName), so the two may differ.
std::string localHostName();

// The LAN IPv4 address in dotted decimal (see chooseLanIPv4Address), or nothing.
std::optional<std::string> lanIPv4Address();

// tidewell://pair?name=…&port=…&token=…[&lan=…], each value percent-encoded outside the unreserved
// characters; "lan" only with an address that is not empty. The empty text when a value is not valid
// UTF-8, since no link can carry it.
std::string pairingURL(std::string_view hostName, const std::optional<std::string>& lanAddress,
                       std::uint16_t port, std::string_view token);

// The QR code of `text` (correction level M) as the application draws it.
std::optional<QRMatrix> qrCode(std::string_view text);

// The QR code of `text` (correction level M) as a PNG image, light border of one module included,
// each module a `scale` by `scale` square of pixels; nothing when the text cannot be encoded or the
// scale is not a positive size.
std::optional<std::vector<std::uint8_t>> qrImage(std::string_view text, double scale);

// The QR code of `text` (correction level L) drawn with block characters, one line per two rows of
// modules; nothing when the text cannot be encoded.
std::optional<std::string> terminalQR(std::string_view text);

} // namespace oriel::transport::NetworkHelper
