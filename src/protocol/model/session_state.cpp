/*
 * Fills in a session's workspace name from its folder when none is given.
 */
#include "protocol/model/session_state.hpp"

namespace oriel::protocol {

std::string deriveWorkspaceName(std::string_view cwd, std::string_view name) {
    if (!name.empty()) {
        return std::string{name};
    }
    if (cwd.empty() || cwd == "/") {
        return "Antigravity";
    }
    // Trailing slashes are trimmed but one character is always kept, so "/a/b/" becomes "/a/b".
    while (cwd.size() > 1 && cwd.back() == '/') {
        cwd.remove_suffix(1);
    }
    // A folder with no slash, such as "proj", is its own name.
    const auto slash = cwd.rfind('/');
    // "//" reduces to "/", whose last component is "/" itself.
    return std::string{slash == std::string_view::npos || cwd.size() == 1 ? cwd : cwd.substr(slash + 1)};
}

SessionState SessionState::make(SessionState fields) {
    fields.workspaceName = deriveWorkspaceName(fields.cwd, fields.workspaceName);
    return fields;
}

} // namespace oriel::protocol
