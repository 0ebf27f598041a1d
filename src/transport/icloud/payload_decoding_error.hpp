#pragma once

#include "protocol/codec/decoding_error.hpp"

#include <stdexcept>

namespace oriel::transport {

// A payload read from the cloud that is not the companion document it should be.
class PayloadDecodingError : public std::runtime_error {
public:
    explicit PayloadDecodingError(const protocol::DecodingError& error)
        : std::runtime_error(protocol::describe(error)) {}
};

} // namespace oriel::transport
