/*
 * Keeps the ids of closed sessions in a JSON array file in the support folder.
 * loadHiddenSessionIds reads the whole set at once, and saveHiddenSessionIds rewrites the file in
 * full.
 */
#include "hub/hidden_sessions.hpp"

#include "platform/atomic_file.hpp"
#include "platform/file_error.hpp"
#include "platform/json_text.hpp"
#include "platform/paths.hpp"
#include "platform/read_file.hpp"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

namespace oriel::hub {

std::string hiddenSessionsFileURL() {
    return platform::supportDirectory() + "/hidden-sessions.json";
}

std::unordered_set<std::string> loadHiddenSessionIds() {
    std::unordered_set<std::string> ids;
    const auto text = platform::readRegularFile(hiddenSessionsFileURL());
    const auto document = text ? platform::parseJson(*text) : std::nullopt;
    if (!document || !document->is_array()) {
        return ids;
    }
    for (const auto& element : document->get_array()) {
        if (!element.is_string()) {
            // A single element that is not a string discards the whole file, not just that
            // element.
            return {};
        }
        ids.emplace(element.get_string());
    }
    return ids;
}

void saveHiddenSessionIds(const std::unordered_set<std::string>& ids) {
    boost::json::array array;
    array.reserve(ids.size());
    for (const auto& id : ids) {
        // The array's order follows the set's iteration, so it can differ from one save to the
        // next.
        array.emplace_back(id);
    }
    try {
        // The support folder is created first, readable by the user only, so that the write has a
        // place to land.
        platform::createDirectories(platform::supportDirectory(), 0700);
        platform::writeFileAtomically(hiddenSessionsFileURL(), boost::json::serialize(array), 0600);
    } catch (const platform::FileError&) {
        // The ids stay hidden for the life of this hub.
    }
}

} // namespace oriel::hub
