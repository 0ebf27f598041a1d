/*
 * Keeps one web-auth token in a JSON file. load reads and checks the file, save makes the folder
 * and then writes the file atomically, and remove deletes it.
 */
#include "transport/icloud/webservices/web_auth_token_store.hpp"

#include "platform/atomic_file.hpp"
#include "platform/json_text.hpp"
#include "platform/read_file.hpp"

#include <unistd.h>

#include <boost/json/serialize.hpp>

namespace oriel::transport {
namespace {

constexpr std::size_t maxFileSize = 64 * 1024;

} // namespace

std::optional<std::string> WebAuthTokenStore::load() const {
    const auto contents = platform::readRegularFile(path_);
    // A file that cannot be read, or that exceeds 64 KiB, counts as having no token rather than as
    // an error.
    if (!contents || contents->size() > maxFileSize) {
        return std::nullopt;
    }
    const auto json = platform::parseJson(*contents);
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    const auto token = platform::stringMember(json->get_object(), "ckWebAuthToken");
    // An empty string member is treated the same as a missing one.
    if (!token || token->empty()) {
        return std::nullopt;
    }
    return std::string{*token};
}

void WebAuthTokenStore::save(const std::string& token) const {
    const auto slash = path_.find_last_of('/');
    // Only a path whose last slash is past the first character gets its folder made: "/a/b.json"
    // makes "/a", while "/b.json" and "b.json" make nothing.
    if (slash != std::string::npos && slash > 0) {
        platform::createDirectories(path_.substr(0, slash), 0700);
    }
    const boost::json::object document{{"ckWebAuthToken", token}};
    platform::writeFileAtomically(path_, boost::json::serialize(document), 0600);
}

// An unlink failure, such as a file that is already gone, is ignored.
void WebAuthTokenStore::remove() const {
    ::unlink(path_.c_str());
}

} // namespace oriel::transport
