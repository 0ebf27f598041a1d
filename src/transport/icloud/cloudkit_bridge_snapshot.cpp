#include "transport/icloud/cloudkit_bridge_snapshot.hpp"

#include "protocol/codec/value_io.hpp"

namespace oriel::transport {

// Written and read by the companion codec's own value writer and reader, so the nested values take
// exactly their companion forms.
std::string CloudKitBridgeSnapshot::encode() const {
    return protocol::codec_detail::encodeValue(*this);
}

protocol::DecodeResult<CloudKitBridgeSnapshot> CloudKitBridgeSnapshot::decode(std::string_view bytes) {
    return protocol::codec_detail::decodeValue<CloudKitBridgeSnapshot>(bytes);
}

} // namespace oriel::transport
