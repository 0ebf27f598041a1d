#pragma once

#include "protocol/codec/companion_codec.hpp"
#include "protocol/messages/client_message.hpp"
#include "transport/icloud/cloudkit_error.hpp"

#include <functional>
#include <optional>
#include <string>

namespace oriel::transport::test {

// The route's zone, as the tests name it.
inline const std::string zone = "TidewellV1";

inline protocol::ClientMessage prompt(const std::string& text) {
    return protocol::ClientMessage::SendPrompt{"S1", text, std::nullopt, std::nullopt};
}

inline std::string encoded(const protocol::ClientMessage& message) {
    return protocol::CompanionCodec::makeEncoder().encode(message);
}

// The code of the CloudKit error that `operation` throws; 0 when it throws none.
inline int codeOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const CloudKitError& error) {
        return error.code();
    }
    return 0;
}

} // namespace oriel::transport::test
