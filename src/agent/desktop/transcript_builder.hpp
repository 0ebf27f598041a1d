#pragma once

#include "agent/desktop/desktop_transcript_parser.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

namespace oriel::agent {

// Turns the records of one transcript, in file order, into its timeline and state. Only the last
// `maximumEntries` entries are kept as records come in, while every entry still counts for the
// step index of records that carry none.
class TranscriptBuilder {
public:
    TranscriptBuilder(std::string_view conversationId, platform::Timestamp modifiedAt);

    void addRecord(const boost::json::object& record);

    DesktopTranscriptParser::ParsedTranscript finish() &&;

private:
    struct Record;

    void addUserInput(const Record& record);
    void addSystemMessage(const Record& record);
    void addPlannerResponse(const Record& record);
    protocol::TimelineEntry& append(const Record& record, std::string_view suffix,
                                    protocol::TimelineKind kind, std::string text);

    std::string idPrefix_;
    platform::Timestamp modifiedAt_;
    std::vector<protocol::TimelineEntry> window_; // a ring once it is full
    std::int64_t entryCount_ = 0;
    std::optional<protocol::ContextUsage> latestUsage_;
    bool isRunning_ = false;
    std::optional<std::string> lastAssistantText_;
};

} // namespace oriel::agent
