#pragma once

#include "protocol/codec/companion_codec.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

// What decoding one document must give: a kind, or an error of a kind at a coding path.
namespace oriel::protocol::testing {

struct Outcome {
    std::string_view kind = {}; // the decoded kind's name; empty when decoding must fail
    DecodingError::Kind error = DecodingError::Kind::corruptData;
    std::string_view path = {};
    std::string_view description = {}; // checked when not empty
};

inline Outcome decodes(std::string_view kind) {
    return {.kind = kind};
}

inline Outcome fails(DecodingError::Kind error, std::string_view path = {}) {
    return {.error = error, .path = path};
}

inline const Outcome envelopeError{.error = DecodingError::Kind::typeMismatch,
                                   .description = "Invalid number of keys found, expected one."};

template <class Message>
void expectOutcome(const std::string& json, const Outcome& expected) {
    SCOPED_TRACE(json);
    const auto result = CompanionCodec::makeDecoder().decode<Message>(json);
    if (!expected.kind.empty()) {
        ASSERT_TRUE(result.ok()) << describe(result.error());
        EXPECT_EQ(result->kindName(), expected.kind);
        return;
    }
    ASSERT_FALSE(result.ok()) << "decoded as " << result->kindName();
    EXPECT_EQ(result.error().kind, expected.error) << describe(result.error());
    EXPECT_EQ(result.error().codingPath, expected.path);
    EXPECT_FALSE(result.error().description.empty());
    if (!expected.description.empty()) {
        EXPECT_EQ(result.error().description, expected.description);
    }
}

} // namespace oriel::protocol::testing
