#pragma once

#include "agent/desktop/desktop_transcript_parser.hpp"

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

namespace oriel::agent {

// Turns the records of one transcript, in file order, into its timeline and state. Only the last
// `maximumEntries` entries are kept as records come in, while every entry still counts for the
// step index of records that carry none. Its memory is bounded whatever the number of records.
class TranscriptBuilder {
public:
    explicit TranscriptBuilder(std::string_view conversationId);

    void addRecord(const boost::json::object& record);

    // The conversation from the records so far, for a file last modified at `modifiedAt`: entries of
    // records without a readable creation time carry that date, whenever they were added.
    DesktopTranscriptParser::ParsedTranscript result(platform::Timestamp modifiedAt) const&;
    DesktopTranscriptParser::ParsedTranscript result(platform::Timestamp modifiedAt) &&;

private:
    struct Record;

    void addUserInput(const Record& record);
    void addSystemMessage(const Record& record);
    void addPlannerResponse(const Record& record);
    protocol::TimelineEntry& append(const Record& record, std::string_view suffix,
                                    protocol::TimelineKind kind, std::string text);

    // The slot of the oldest kept entry.
    std::size_t oldestSlot() const;

    std::string idPrefix_;
    std::vector<protocol::TimelineEntry> window_;                      // a ring once it is full
    std::bitset<DesktopTranscriptParser::maximumEntries> datedByFile_; // by slot of window_
    std::int64_t entryCount_ = 0;
    std::optional<protocol::ContextUsage> latestUsage_;
    bool isRunning_ = false;
    std::optional<std::string> lastAssistantText_;
};

} // namespace oriel::agent
