#pragma once

#include "protocol/companion_constants.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

// Installs the IDE sidecar and talks to it over its Unix-domain socket.
namespace oriel::agent::SidecarBridge {

// Names the sidecar's folder and its entry in the IDE's configuration.
inline constexpr std::string_view sidecarId = protocol::CompanionConstants::urlScheme;

// How long a whole status probe may take: connection, request and reply.
inline constexpr double statusTimeout = 1.5;
// Longer than the sidecar lets agentapi run (20 s), so that a post that lands is not reported as failed.
inline constexpr double sendMessageTimeout = 25.0;
// Replies are one short line; anything larger is no reply of the sidecar.
inline constexpr std::size_t maxReplyBytes = 8 * 1024 * 1024;

struct SendResult {
    bool success = false;
    std::optional<std::string> error;
};

// ~/.gemini/config/sidecars/tidewell
std::string sidecarDirectoryURL();
// ~/.gemini/config/config.json
std::string agentConfigURL();
// sidecar.sock in the bridge's support folder.
std::string socketPath();

// Whether both the manifest and the script are on disk.
bool isInstalled();

// /usr/bin/python3, /usr/local/bin/python3, else the first executable python3 on PATH.
std::optional<std::string> findPython3();

// Writes the manifest and the script and registers the sidecar in config.json (at its target when it is
// a link), keeping everything else that file holds. Throws SidecarError when no interpreter is found or
// config.json holds no JSON object, platform::FileError when the disk refuses; config.json is checked first,
// so that a file it cannot use leaves nothing written.
void install(const std::string& projectId);

// One request on a fresh connection; nothing on any failure. The whole exchange (connection, request and
// reply) ends within `timeoutSeconds`; when that passes during the reply, the reply is what came so far.
//
// The exchange holds no thread while it waits: it runs on a strand of its own on `executor`, and the
// caller resumes on its own executor. The caller's cancellation does not reach it: a started request
// (a post above all) runs to its end, which its deadline bounds.
boost::asio::awaitable<std::optional<boost::json::object>>
requestAsync(boost::asio::any_io_executor executor, boost::json::object payload, double timeoutSeconds);

// Whether the sidecar answers a status request with "ok": true.
boost::asio::awaitable<bool> isLiveAsync(boost::asio::any_io_executor executor);

// Asks the sidecar to post `content` into the desktop conversation.
boost::asio::awaitable<SendResult> sendMessageAsync(boost::asio::any_io_executor executor,
                                                    std::string conversationId, std::string content);

// The same calls for a thread that may block: each runs the exchange to its end in the calling thread.
std::optional<boost::json::object> request(const boost::json::object& payload, double timeoutSeconds);
bool isLive();
SendResult sendMessage(const std::string& conversationId, const std::string& content);

namespace detail {

// findPython3 over the given fixed paths and search path.
std::optional<std::string> findPython3(std::span<const std::string_view> fixedPaths,
                                       std::string_view searchPath);

// install with the interpreter already looked up.
void install(const std::optional<std::string>& python, const std::string& projectId);

} // namespace detail

} // namespace oriel::agent::SidecarBridge
