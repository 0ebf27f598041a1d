#include "transport/icloud/cloudkit_bridge_snapshot.hpp"

#include "platform/json_text.hpp"
#include "protocol/codec/value_io.hpp"

#include <boost/json/parse.hpp>

namespace oriel::transport {

// Written and read by the companion codec's own value writer and reader, so the nested values take
// exactly their companion forms.
std::string CloudKitBridgeSnapshot::encode() const {
    std::string out;
    out.reserve(protocol::codec_detail::sizeEstimate(*this));
    protocol::JsonWriter writer{out};
    protocol::codec_detail::writeValue(writer, *this);
    return out;
}

protocol::DecodeResult<CloudKitBridgeSnapshot> CloudKitBridgeSnapshot::decode(std::string_view bytes) {
    boost::system::error_code error;
    boost::json::parse_options options;
    options.max_depth = platform::maxJsonDepth;
    const boost::json::value json = boost::json::parse(bytes, error, {}, options);
    if (error) {
        return protocol::DecodingError{protocol::DecodingError::Kind::corruptData,
                                       {},
                                       "The given data was not valid JSON (" + error.message() + ")."};
    }
    protocol::JsonReader reader;
    try {
        CloudKitBridgeSnapshot snapshot;
        protocol::codec_detail::readValue(reader, json, snapshot);
        return snapshot;
    } catch (const protocol::JsonReader::DecodingFailure& failure) {
        return failure.error;
    }
}

} // namespace oriel::transport
