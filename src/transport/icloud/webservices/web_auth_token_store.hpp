#pragma once

#include <optional>
#include <string>

namespace oriel::transport {

// The signed-in user's web-auth token on disk: {"ckWebAuthToken": "..."} in a file of mode 0600,
// replaced atomically, in a folder of mode 0700.
class WebAuthTokenStore {
public:
    explicit WebAuthTokenStore(std::string path)
        : path_(std::move(path)) {}

    // Nothing when there is no file or it holds no token.
    std::optional<std::string> load() const;

    // Throws platform::FileError.
    void save(const std::string& token) const;

    void remove() const;

private:
    std::string path_;
};

} // namespace oriel::transport
