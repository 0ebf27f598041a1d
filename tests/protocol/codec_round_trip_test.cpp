/*
 * Checks that the encoder and decoder made by CompanionCodec agree with each other. Every sample
 * value encodes and decodes back equal. Absent optionals are left out when written and accepted as
 * null when read. Member order is ignored on input, timestamps drop their sub-second part, and any
 * text, including malformed UTF-8, is written as parseable JSON.
 */
#include "codec_samples.hpp"
#include "platform/unicode_text.hpp"
#include "protocol/codec/companion_codec.hpp"

#include <tuple>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace oriel::protocol {
namespace {

using namespace samples;
namespace json = boost::json;

template <class T>
T roundTrip(const T& value) {
    // Encodes and then decodes with freshly made codecs, so a value that the encoder writes but
    // the decoder refuses fails here with the decoder's description.
    const auto result = CompanionCodec::makeDecoder().decode<T>(CompanionCodec::makeEncoder().encode(value));
    EXPECT_TRUE(result.ok()) << describe(result.error());
    // On failure a default T is returned so the caller's comparison still runs; the expectation
    // above has already marked the test failed.
    return result.ok() ? result.value() : T{};
}

template <class T>
void expectRoundTrip(const T& value) {
    // The encoded JSON is printed on a mismatch so the member that changed is visible.
    EXPECT_EQ(roundTrip(value), value) << CompanionCodec::makeEncoder().encode(value);
}

// The document with the members of every object in reverse order.
json::value reversedMembers(const json::value& value) {
    // Only object members are reordered. Array elements keep their order and are only recursed
    // into, and scalars are returned unchanged.
    if (const auto* object = value.if_object()) {
        json::object reversed;
        // Walks backwards with the decrement at the top of the body, because end() cannot be
        // dereferenced and begin() must still be visited. boost::json::object keeps insertion
        // order, so emplacing in this order writes the members reversed.
        for (auto it = object->end(); it != object->begin();) {
            --it;
            reversed.emplace(it->key(), reversedMembers(it->value()));
        }
        return reversed;
    }
    if (const auto* array = value.if_array()) {
        json::array elements;
        for (const auto& element : *array) {
            elements.push_back(reversedMembers(element));
        }
        return elements;
    }
    return value;
}

TEST(CompanionCodecRoundTrip, EveryModelValueReadsBackEqual) {
    SessionState fields;
    fields.id = "S2";
    fields.cwd = "/tmp/x";
    // A zero usage beside the sample's 1200 covers the lower edge of the usage counter.
    fields.usage = {0, defaultContextSize};
    const SessionState fresh = SessionState::make(fields);
    const auto values =
        std::make_tuple(host(), workspace(), modelOption(), command(), userEntry(), toolEntry(), request(),
                        session(), fresh, artifact(), document(), gitDiff(), gitResult(), preview(),
                        GitDiffSnapshot{}, MacFilePreview{}, std::vector<SessionState>{session(), fresh});
    // std::apply expands the tuple and the comma fold calls expectRoundTrip once per element, each
    // with its own T, so values of different types are checked in tuple order.
    std::apply([](const auto&... value) { (expectRoundTrip(value), ...); }, values);
}

TEST(CompanionCodecRoundTrip, NullOptionalsReadAsAbsentAndAreNotWritten) {
    const auto decoder = CompanionCodec::makeDecoder();
    HostStatus bare = host();
    bare.lanHost.reset();
    const std::string written = CompanionCodec::makeEncoder().encode(bare);
    // An absent optional is left out entirely rather than written as null. tailscaleHost is
    // expected to be absent as well, because bare holds no value for it.
    EXPECT_FALSE(parsed(written).as_object().contains("lanHost"));
    EXPECT_FALSE(parsed(written).as_object().contains("tailscaleHost"));

    // Puts explicit nulls back. The decoder must read them as absent, so the result equals bare.
    json::value withNulls = parsed(written);
    withNulls.as_object()["lanHost"] = nullptr;
    withNulls.as_object()["tailscaleHost"] = nullptr;
    const auto read = decoder.decode<HostStatus>(json::serialize(withNulls));
    ASSERT_TRUE(read.ok()) << describe(read.error());
    EXPECT_EQ(read.value(), bare);

    MacFilePreview startOnly = preview();
    startOnly.highlightEndLine.reset();
    // Clears only the end line, checking that one optional of the pair can travel without the
    // other.
    EXPECT_EQ(roundTrip(startOnly).highlightStartLine, 2);
    EXPECT_EQ(roundTrip(startOnly).highlightEndLine, std::nullopt);

    // The input lists members in another order and carries an explicit null error. Re-encoding
    // drops the null member, and comparing parsed values leaves formatting aside.
    const auto status =
        decoder.decode<ServerMessage>(R"({"statusChanged":{"error":null,"status":"idle","sessionId":"S"}})");
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(parsed(CompanionCodec::makeEncoder().encode(status.value())),
              parsed(R"({"statusChanged":{"sessionId":"S","status":"idle"}})"));
}

TEST(CompanionCodecRoundTrip, MemberOrderCarriesNoMeaning) {
    const auto decoder = CompanionCodec::makeDecoder();
    // Decodes the session sample with the members of every nested object reversed.
    const auto session = decoder.decode<SessionState>(json::serialize(reversedMembers(parsed(sessionJson))));
    ASSERT_TRUE(session.ok()) << describe(session.error());
    EXPECT_EQ(session.value(), samples::session());

    const std::string snapshot = CompanionCodec::makeEncoder().encode(
        ServerMessage{ServerMessage::Snapshot{host(), {workspace()}, {samples::session()}, {artifact()}}});
    const auto reversed = decoder.decode<ServerMessage>(json::serialize(reversedMembers(parsed(snapshot))));
    ASSERT_TRUE(reversed.ok()) << describe(reversed.error());
    // Re-encoding the reversed input gives back the original bytes, so the encoder writes members
    // in its own fixed order whatever order they were read in.
    EXPECT_EQ(CompanionCodec::makeEncoder().encode(reversed.value()), snapshot);
}

TEST(CompanionCodecRoundTrip, DatesTravelAsTheWholeSecondTheyFallIn) {
    using std::chrono::milliseconds;
    TimelineEntry entry = userEntry();
    // 999 ms past 1700000000 is written as the whole second 22:13:20Z; the fraction is truncated,
    // not rounded up.
    entry.timestamp = at(1700000000) + milliseconds{999};
    const std::string written = CompanionCodec::makeEncoder().encode(entry);
    EXPECT_EQ(parsed(written).at("timestamp"), "2023-11-14T22:13:20Z");

    const TimelineEntry read = roundTrip(entry);
    // The value read back differs only by the lost milliseconds; once entry is truncated by hand,
    // the two compare equal.
    EXPECT_NE(read, entry);
    EXPECT_EQ(read.timestamp, at(1700000000));
    entry.timestamp = at(1700000000);
    EXPECT_EQ(read, entry);
}

TEST(CompanionCodecRoundTrip, WritesAnyTextAsValidJson) {
    // The texts mix plain text, characters that need escaping and malformed UTF-8 sequences. The
    // explicit-length constructor keeps the embedded NUL and what follows it instead of stopping
    // at it.
    const std::string texts[] = {
        "plain",
        "quote \" backslash \\ solidus /",
        std::string{"nul \0 bell \a escape \x1b del \x7f", 25},
        "\b\f\n\r\t",
        "héllo wörld 日本語 😀",
        "\xff",
        "a\xe2\x82",         // truncated sequence at the end
        "\xed\xa0\x80 lone", // encoded surrogate
        "\xc0\xaf overlong",
        "\xf4\x90\x80\x80 past U+10FFFF",
        "ok \xe2\x82\xac then \x80\x80 end",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const std::string written =
            CompanionCodec::makeEncoder().encode(ServerMessage{ServerMessage::Error{text}});
        // The whole written document must be valid UTF-8 even when the input text is not.
        ASSERT_TRUE(platform::isValidUtf8(written));
        boost::system::error_code error;
        // Parsing with an error code turns unparseable output into an assertion failure instead of
        // an exception.
        const json::value value = json::parse(written, error);
        ASSERT_FALSE(error) << written;
        // The decoded message must equal the text after platform::makeValidUtf8, so the encoder
        // repairs malformed input in the same way that function does.
        EXPECT_EQ(value.at("error").at("message").as_string(), platform::makeValidUtf8(text));
    }
}

} // namespace
} // namespace oriel::protocol
