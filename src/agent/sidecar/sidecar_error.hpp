#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace oriel::agent {

// An installation failure of the sidecar's own making, of domain "SidecarBridge"; what() is the
// French description shown to the user.
class SidecarError : public std::runtime_error {
public:
    static constexpr std::string_view domain = "SidecarBridge";

    explicit SidecarError(std::string description, int code = 1)
        : std::runtime_error(std::move(description))
        , code_(code) {}

    int code() const noexcept { return code_; }
    std::string description() const { return what(); }

private:
    int code_;
};

} // namespace oriel::agent
