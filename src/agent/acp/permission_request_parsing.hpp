#pragma once

#include "platform/timestamp.hpp"
#include "protocol/model/permission_request.hpp"

#include <string>

#include <boost/json/object.hpp>

namespace oriel::agent {

// The longest raw input kept with a permission request, in user-perceived characters.
inline constexpr std::size_t rawInputJsonLength = 3000;

// The kind of an offered option that has none; it holds no word that would make the option approve.
inline constexpr const char* defaultPermissionOptionKind = "permission";

// The request of the params of "session/request_permission", under the bridge's own id.
protocol::PermissionRequest permissionRequestFrom(const boost::json::object& params, std::string requestId,
                                                  platform::Timestamp createdAt);

} // namespace oriel::agent
