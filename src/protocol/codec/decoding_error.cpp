/*
 * Turns a decoding error into one line of text: the kind's name, then the coding path when there
 * is one, then the description.
 */
#include "protocol/codec/decoding_error.hpp"

namespace oriel::protocol {

std::string_view kindName(DecodingError::Kind kind) {
    switch (kind) {
    case DecodingError::Kind::typeMismatch:
        return "typeMismatch";
    case DecodingError::Kind::missingMember:
        return "missingMember";
    case DecodingError::Kind::missingValue:
        return "missingValue";
    case DecodingError::Kind::corruptData:
        return "corruptData";
    }
    // Reached only by a value outside the named kinds, which is then reported as corrupt data.
    return "corruptData";
}

std::string describe(const DecodingError& error) {
    std::string text{kindName(error.kind)};
    if (!error.codingPath.empty()) {
        text += " at ";
        text += error.codingPath;
    }
    text += ": ";
    text += error.description;
    return text;
}

} // namespace oriel::protocol
