#include "protocol/codec/companion_codec.hpp"

#include "platform/json_text.hpp"
#include "protocol/codec/value_io.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

namespace oriel::protocol::CompanionCodec {

template <Document T>
std::string Encoder::encode(const T& value) const {
    // One allocation for the whole text: regrowing a large buffer costs more than the estimate.
    std::string out;
    JsonWriter writer{out};
    if constexpr (isOneOf<T, ClientMessage, ServerMessage>) {
        out.reserve(codec_detail::messageSizeEstimate(value));
        codec_detail::writeMessage(writer, value);
    } else {
        out.reserve(codec_detail::sizeEstimate(value));
        codec_detail::writeValue(writer, value);
    }
    return out;
}

template <Document T>
DecodeResult<T> Decoder::decode(std::string_view bytes) const {
    // Small documents (most client messages) parse without touching the heap.
    unsigned char initial[4096];
    boost::json::monotonic_resource resource{initial, sizeof initial};
    boost::system::error_code error;
    // Unknown members are ignored however deep they go; the limit only stops hostile nesting.
    boost::json::parse_options options;
    options.max_depth = platform::maxJsonDepth;
    const boost::json::value json = boost::json::parse(bytes, error, &resource, options);
    if (error) {
        return DecodingError{DecodingError::Kind::corruptData,
                             {},
                             "The given data was not valid JSON (" + error.message() + ")."};
    }
    JsonReader reader;
    try {
        if constexpr (isOneOf<T, ClientMessage, ServerMessage>) {
            return codec_detail::readMessage<T>(reader, json);
        } else {
            T value{};
            codec_detail::readValue(reader, json, value);
            return value;
        }
    } catch (const JsonReader::DecodingFailure& failure) {
        return failure.error;
    }
}

#define ORIEL_COMPANION_DOCUMENT(T)                                                                          \
    template std::string Encoder::encode<T>(const T&) const;                                                 \
    template DecodeResult<T> Decoder::decode<T>(std::string_view) const;
#define ORIEL_COMPANION_MODEL(T)                                                                             \
    ORIEL_COMPANION_DOCUMENT(T)                                                                              \
    ORIEL_COMPANION_DOCUMENT(std::vector<T>)

ORIEL_COMPANION_DOCUMENT(ClientMessage)
ORIEL_COMPANION_DOCUMENT(ServerMessage)
ORIEL_COMPANION_MODEL(HostStatus)
ORIEL_COMPANION_MODEL(WorkspaceItem)
ORIEL_COMPANION_MODEL(ConfigChoice)
ORIEL_COMPANION_MODEL(ConfigOption)
ORIEL_COMPANION_MODEL(SlashCommand)
ORIEL_COMPANION_MODEL(ContextUsage)
ORIEL_COMPANION_MODEL(TimelineEntry)
ORIEL_COMPANION_MODEL(SessionState)
ORIEL_COMPANION_MODEL(PermissionOption)
ORIEL_COMPANION_MODEL(PermissionRequest)
ORIEL_COMPANION_MODEL(ArtifactSummary)
ORIEL_COMPANION_MODEL(ArtifactDocument)
ORIEL_COMPANION_MODEL(GitFileChange)
ORIEL_COMPANION_MODEL(GitDiffSnapshot)
ORIEL_COMPANION_MODEL(GitActionResult)
ORIEL_COMPANION_MODEL(MacFilePreview)

#undef ORIEL_COMPANION_MODEL
#undef ORIEL_COMPANION_DOCUMENT

} // namespace oriel::protocol::CompanionCodec
