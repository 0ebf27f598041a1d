/*
 * Defines the encode and decode templates and instantiates them for each document type, so that
 * their bodies stay out of the header. Messages are written through a JsonWriter into a string
 * reserved to an estimated size, and read through the message reader. Models and their lists go
 * through the generic value helpers in both directions.
 */
#include "protocol/codec/companion_codec.hpp"

#include "protocol/codec/value_io.hpp"

namespace oriel::protocol::CompanionCodec {

template <Document T>
std::string Encoder::encode(const T& value) const {
    // The branch is chosen at compile time, so each instantiation compiles only the message path
    // or only the value path.
    if constexpr (isOneOf<T, ClientMessage, ServerMessage>) {
        std::string out;
        // Reserving the estimate first spares reallocations while the writer appends, as long as
        // the estimate is large enough.
        out.reserve(codec_detail::messageSizeEstimate(value));
        JsonWriter writer{out};
        codec_detail::writeMessage(writer, value);
        return out;
    } else {
        return codec_detail::encodeValue(value);
    }
}

template <Document T>
DecodeResult<T> Decoder::decode(std::string_view bytes) const {
    if constexpr (isOneOf<T, ClientMessage, ServerMessage>) {
        return codec_detail::decodeDocument<T>(bytes, codec_detail::readMessage<T>);
    } else {
        return codec_detail::decodeValue<T>(bytes);
    }
}

// Each document type needs its explicit instantiation here: the templates are defined only in this
// file, so a call for a type missing from this list fails to link.
#define ORIEL_COMPANION_DOCUMENT(T)                                                                          \
    template std::string Encoder::encode<T>(const T&) const;                                                 \
    template DecodeResult<T> Decoder::decode<T>(std::string_view) const;
// Each model also gets its list type, std::vector<T>, which the Document concept accepts as well.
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
