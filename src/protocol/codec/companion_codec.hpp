#pragma once

#include "protocol/codec/decoding_error.hpp"
#include "protocol/messages/client_message.hpp"
#include "protocol/messages/server_message.hpp"

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The one encoder and decoder of companion documents, the same on both transports. A document is one
// value: no framing, no version, no type field. Dates are "YYYY-MM-DDTHH:MM:SSZ".
namespace oriel::protocol::CompanionCodec {

template <class T, class... List>
inline constexpr bool isOneOf = (std::is_same_v<T, List> || ...);

template <class T>
inline constexpr bool isModel =
    isOneOf<T, HostStatus, WorkspaceItem, ConfigChoice, ConfigOption, SlashCommand, ContextUsage,
            TimelineEntry, SessionState, PermissionOption, PermissionRequest, ArtifactSummary,
            ArtifactDocument, GitFileChange, GitDiffSnapshot, GitActionResult, MacFilePreview>;

template <class T>
inline constexpr bool isModelList = false;
template <class T>
inline constexpr bool isModelList<std::vector<T>> = isModel<T>;

// Every type the codec reads and writes: the two message types, each model record and a list of them.
template <class T>
concept Document = isOneOf<T, ClientMessage, ServerMessage> || isModel<T> || isModelList<T>;

class Encoder {
public:
    // The compact UTF-8 JSON text of `value`. Never fails.
    template <Document T>
    std::string encode(const T& value) const;
};

class Decoder {
public:
    // The value of type T that `bytes` holds, or why it does not hold one. Nothing partial is returned.
    template <Document T>
    DecodeResult<T> decode(std::string_view bytes) const;
};

inline Encoder makeEncoder() {
    return {};
}

inline Decoder makeDecoder() {
    return {};
}

} // namespace oriel::protocol::CompanionCodec
