/*
 * Builds timeline entries stamped with a fresh id and the current time, and finds entries by
 * scanning a timeline from its newest end, so that the latest match wins.
 */
#include "hub/timeline_entries.hpp"

#include "platform/uuid_text.hpp"

#include <algorithm>

namespace oriel::hub {

protocol::TimelineEntry makeTimelineEntry(protocol::TimelineKind kind, std::string text) {
    protocol::TimelineEntry entry;
    entry.id = platform::newUuid();
    entry.kind = kind;
    entry.text = std::move(text);
    entry.timestamp = platform::now();
    return entry;
}

protocol::TimelineEntry* findTimelineEntry(std::vector<protocol::TimelineEntry>& timeline,
                                           const std::string& id) {
    // The scan runs backwards, so when two entries share an id the one appended later is returned;
    // an empty timeline gives nullptr.
    const auto found =
        std::find_if(timeline.rbegin(), timeline.rend(), [&id](const auto& entry) { return entry.id == id; });
    // The pointer is into the vector itself: a later push_back on the same timeline may reallocate
    // it and leave the pointer dangling.
    return found == timeline.rend() ? nullptr : &*found;
}

const protocol::TimelineEntry* lastAssistantEntry(const std::vector<protocol::TimelineEntry>& timeline) {
    const auto found = std::find_if(timeline.rbegin(), timeline.rend(), [](const auto& entry) {
        return entry.kind == protocol::TimelineKind::assistant;
    });
    // Returns the whole entry, not just its text; nullptr when no entry is of the assistant kind.
    return found == timeline.rend() ? nullptr : &*found;
}

} // namespace oriel::hub
