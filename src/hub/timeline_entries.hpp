#pragma once

#include "protocol/model/timeline_entry.hpp"

#include <string>
#include <vector>

namespace oriel::hub {

// A new entry with a fresh id, stamped now, without tool fields.
protocol::TimelineEntry makeTimelineEntry(protocol::TimelineKind kind, std::string text);

// A new system note.
inline protocol::TimelineEntry makeSystemNote(std::string text) {
    return makeTimelineEntry(protocol::TimelineKind::system, std::move(text));
}

// The newest entry with that id; searched from the end, where open entries are.
protocol::TimelineEntry* findTimelineEntry(std::vector<protocol::TimelineEntry>& timeline,
                                           const std::string& id);

// The text of the newest assistant entry; nothing when there is none.
const protocol::TimelineEntry* lastAssistantEntry(const std::vector<protocol::TimelineEntry>& timeline);

} // namespace oriel::hub
