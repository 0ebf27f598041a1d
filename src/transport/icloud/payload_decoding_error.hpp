#pragma once

#include "protocol/codec/decoding_error.hpp"

#include <stdexcept>

namespace oriel::transport {

// A payload read from the cloud that is not the companion document it should be.
class PayloadDecodingError : public std::runtime_error {
public:
    explicit PayloadDecodingError(protocol::DecodingError error)
        : std::runtime_error(protocol::describe(error))
        , error_(std::move(error)) {}

    const protocol::DecodingError& error() const { return error_; }

private:
    protocol::DecodingError error_;
};

} // namespace oriel::transport
