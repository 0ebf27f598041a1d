#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace oriel::protocol {

// Why a companion document did not decode.
struct DecodingError {
    enum class Kind {
        typeMismatch,  // a value of the wrong JSON type, or an envelope without exactly one kind
        missingMember, // a required field or label is absent
        missingValue,  // null where a value is required
        corruptData,   // not JSON, a bad date, an unknown case, a number out of range
    };

    Kind kind = Kind::corruptData;
    // Where the failure lies, such as "sendPrompt.text" or "snapshot.sessions[3].kind"; empty at the
    // top level of the document.
    std::string codingPath;
    std::string description;
};

std::string_view kindName(DecodingError::Kind kind);

// "typeMismatch at sendPrompt.text: Expected a string but found a number." for logs and replies.
std::string describe(const DecodingError& error);

// The value decoded from one document, or why it did not decode.
template <class T>
class DecodeResult {
public:
    DecodeResult(T value)
        : state_(std::move(value)) {}
    DecodeResult(DecodingError error)
        : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only when !ok().
    const DecodingError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, DecodingError> state_;
};

} // namespace oriel::protocol
