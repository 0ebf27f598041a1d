/*
 * Defines the one exception type of the agent client as a closed set of cases held in a variant,
 * each built through a named static factory. The constructor derives the description from the case
 * once, so what() returns text stored in the object itself for as long as it lives.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

namespace oriel::agent {

// What the agent client's operations throw. The description is French, except for an error of the
// agent itself, whose message is shown exactly as the agent sent it.
class ACPError : public std::exception {
public:
    struct Timeout {
        std::string method;
        bool operator==(const Timeout&) const = default;
    };
    struct RpcError {
        std::int64_t code = 0;
        std::string message;
        bool operator==(const RpcError&) const = default;
    };
    struct InvalidResponse {
        std::string detail;
        bool operator==(const InvalidResponse&) const = default;
    };
    struct AgyNotFound {
        bool operator==(const AgyNotFound&) const = default;
    };
    struct ProcessStopped {
        bool operator==(const ProcessStopped&) const = default;
    };
    using Case = std::variant<Timeout, RpcError, InvalidResponse, AgyNotFound, ProcessStopped>;

    explicit ACPError(Case value);

    static ACPError timeout(std::string method) { return ACPError{Timeout{std::move(method)}}; }
    static ACPError rpcError(std::int64_t code, std::string message) {
        return ACPError{RpcError{code, std::move(message)}};
    }
    static ACPError invalidResponse(std::string detail) {
        return ACPError{InvalidResponse{std::move(detail)}};
    }
    static ACPError agyNotFound() { return ACPError{AgyNotFound{}}; }
    static ACPError processStopped() { return ACPError{ProcessStopped{}}; }

    const Case& value() const { return value_; }
    const std::string& description() const { return description_; }
    // Returns a pointer into description_, valid while this error exists; noexcept as the
    // std::exception override requires.
    const char* what() const noexcept override { return description_.c_str(); }

    // Compares only the case and its fields; the description is derived from the case, so
    // comparing it would add nothing.
    bool operator==(const ACPError& other) const { return value_ == other.value_; }

private:
    Case value_;
    std::string description_;
};

} // namespace oriel::agent
