#pragma once

#include <string>
#include <unordered_set>

// The closed-sessions file: a JSON array of the ids of the sessions the user closed, which the
// session list never shows again.
namespace oriel::hub {

// hidden-sessions.json in the bridge's support folder.
std::string hiddenSessionsFileURL();

// The ids the file holds; empty when it is missing, unreadable or not an array of texts.
std::unordered_set<std::string> loadHiddenSessionIds();

// Writes the whole set, atomically and readable by the user only; failures are ignored (the ids stay
// hidden in memory).
void saveHiddenSessionIds(const std::unordered_set<std::string>& ids);

} // namespace oriel::hub
