/*
 * Turns parsed transcript records into timeline entries kept in a fixed-size ring. `addRecord`
 * reads each record's step, status and creation time, updates the running flag and dispatches by
 * record type. The three handlers decide which entries to make, and `append` builds each id from
 * the conversation prefix, the step and a suffix, then stores the entry in the next ring slot.
 * Entries without a creation time are flagged per slot in `datedByFile_` and get the file's
 * modification time only when a `result` is taken. That result copies the ring in age order, or,
 * on an rvalue, rotates it in place.
 */
#include "agent/desktop/transcript_builder.hpp"

#include "platform/iso_date.hpp"
#include "platform/json_text.hpp"
#include "platform/unicode_text.hpp"

#include <algorithm>
#include <limits>

#include <boost/json/value.hpp>

namespace oriel::agent {
namespace {

namespace json = boost::json;
using protocol::TimelineEntry;
using protocol::TimelineKind;

constexpr std::size_t windowSize = DesktopTranscriptParser::maximumEntries;

// A token count that cannot be represented stays at the nearest end rather than wrapping.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Two int64 values can overflow only when they share a sign, so the sign of `a` alone picks
    // which end to clamp to.
    if (__builtin_add_overflow(a, b, &sum)) {
        return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

// Any status other than RUNNING or ERROR, including DONE, a missing status and unknown values,
// reads as completed.
std::string_view toolStatus(std::string_view recordStatus) {
    if (recordStatus == "RUNNING") {
        return "in_progress";
    }
    if (recordStatus == "ERROR") {
        return "failed";
    }
    return "completed";
}

} // namespace

struct TranscriptBuilder::Record {
    const json::object& object;
    std::int64_t step;
    std::string_view status;
    std::optional<platform::Timestamp> createdAt; // else the file's modification time

    std::string_view content() const { return platform::stringMember(object, "content").value_or(""); }
};

TranscriptBuilder::TranscriptBuilder(std::string_view conversationId)
    : idPrefix_("tx-" + std::string{conversationId} + "-") {
    window_.reserve(windowSize);
}

void TranscriptBuilder::addRecord(const json::object& object) {
    std::optional<platform::Timestamp> createdAt;
    if (const auto created = platform::stringMember(object, "created_at")) {
        createdAt = platform::parseRfc3339(*created);
    }
    // A record without step_index takes the count of entries appended so far, not of records;
    // after 5 entries its ids use step 5.
    const Record record{object, platform::int64Member(object, "step_index").value_or(entryCount_),
                        platform::stringMember(object, "status").value_or("DONE"), createdAt};

    // Only RUNNING and DONE touch the flag; ERROR and other statuses leave the previous value in
    // place.
    if (record.status == "RUNNING") {
        isRunning_ = true;
    } else if (record.status == "DONE") {
        isRunning_ = false;
    }

    // Records of any other type, or with no type, add no entry but still update the running flag
    // above.
    const std::string_view type = platform::stringMember(object, "type").value_or("");
    if (type == "USER_INPUT") {
        addUserInput(record);
    } else if (type == "SYSTEM_MESSAGE") {
        addSystemMessage(record);
    } else if (type == "PLANNER_RESPONSE") {
        addPlannerResponse(record);
    }
}

void TranscriptBuilder::addUserInput(const Record& record) {
    // A missing source compares unequal to the literal, so such records are dropped as well.
    if (platform::stringMember(record.object, "source") != "USER_EXPLICIT") {
        return;
    }
    std::string request = DesktopTranscriptParser::extractUserRequest(record.content());
    if (!request.empty()) {
        append(record, "-user", TimelineKind::user, std::move(request));
    }
}

void TranscriptBuilder::addSystemMessage(const Record& record) {
    if (auto message = DesktopTranscriptParser::extractSidecarUserMessage(record.content())) {
        append(record, "-sidecar-user", TimelineKind::user, std::move(*message));
    }
}

void TranscriptBuilder::addPlannerResponse(const Record& record) {
    const auto input = platform::int64Member(record.object, "input_tokens");
    const auto output = platform::int64Member(record.object, "output_tokens");
    if (input && output) {
        // Usage is replaced only when both counts are present; a response missing either one keeps
        // the earlier usage.
        latestUsage_ = protocol::ContextUsage{saturatingSum(*input, *output), protocol::defaultContextSize};
    }

    if (const auto thinking = platform::stringMember(record.object, "thinking")) {
        if (std::string thought = platform::trimmed(*thinking); !thought.empty()) {
            append(record, "-thought", TimelineKind::thought, std::move(thought));
        }
    }

    if (const json::array* calls = platform::arrayOfObjects(record.object, "tool_calls")) {
        const std::string_view status = toolStatus(record.status);
        for (std::size_t i = 0; i < calls->size(); ++i) {
            const json::object& call = (*calls)[i].get_object();
            // `name` wins over `tool_name`, and the literal "tool" is the last fallback.
            const std::string_view name =
                platform::stringMember(call, "name")
                    .value_or(platform::stringMember(call, "tool_name").value_or("tool"));
            // `args` is preferred; `arguments` is read only when `args` is absent.
            const json::value* arguments = call.if_contains("args");
            if (arguments == nullptr) {
                arguments = call.if_contains("arguments");
            }
            std::string summary = DesktopTranscriptParser::summarizeToolArguments(name, arguments);
            // The index suffix keeps the ids of several calls in one step distinct. The returned
            // reference points into `window_` and must be used before the next append overwrites
            // the slot.
            TimelineEntry& entry =
                append(record, "-tool-" + std::to_string(i), TimelineKind::toolCall, summary);
            entry.toolCallId = entry.id;
            entry.toolName = std::string{name};
            entry.toolKind = DesktopTranscriptParser::toolKind(name);
            entry.toolTitle = summary;
            entry.toolStatus = std::string{status};
            entry.toolArgsPreview = std::move(summary);
        }
    }

    if (const auto content = platform::stringMember(record.object, "content")) {
        std::string reply = DesktopTranscriptParser::cleanAssistantText(*content); // trimmed already
        if (!reply.empty()) {
            // Keeps the latest non-empty reply even after its entry falls out of the window.
            lastAssistantText_ = reply;
            append(record, "-assistant", TimelineKind::assistant, std::move(reply));
        }
    }
}

TimelineEntry& TranscriptBuilder::append(const Record& record, std::string_view suffix, TimelineKind kind,
                                         std::string text) {
    TimelineEntry entry;
    // The 20 covers the digits and minus sign of any int64 step.
    entry.id.reserve(idPrefix_.size() + 20 + suffix.size());
    entry.id.append(idPrefix_).append(std::to_string(record.step)).append(suffix);
    entry.kind = kind;
    entry.text = std::move(text);
    entry.timestamp = record.createdAt.value_or(platform::Timestamp{});

    // The slot is the count of all entries ever appended, modulo the window size. With a window of
    // 3, entries 0, 1 and 2 fill slots 0 to 2, and entry 3 overwrites slot 0.
    const auto slot = static_cast<std::size_t>(entryCount_++) % windowSize;
    // The flag is rewritten on every write, so a reused slot never keeps the flag of the entry it
    // replaced.
    datedByFile_[slot] = !record.createdAt;
    // Until the ring is full, `slot` equals `window_.size()`, so `push_back` lands exactly at
    // `slot`.
    if (window_.size() < windowSize) {
        window_.push_back(std::move(entry));
    } else {
        window_[slot] = std::move(entry);
    }
    return window_[slot];
}

// With a window of 3 and 5 entries, the slots hold entries 3, 4 and 2, and 5 % 3 = 2 is the
// oldest. With exactly 3 entries the result is 0, the same as 3 % 3.
std::size_t TranscriptBuilder::oldestSlot() const {
    // Once the ring is full, the oldest kept entry sits where the next one would go.
    return static_cast<std::size_t>(entryCount_) > windowSize
               ? static_cast<std::size_t>(entryCount_) % windowSize
               : 0;
}

DesktopTranscriptParser::ParsedTranscript TranscriptBuilder::result(platform::Timestamp modifiedAt) const& {
    DesktopTranscriptParser::ParsedTranscript result;
    result.entries.reserve(window_.size());
    const std::size_t oldest = oldestSlot();
    for (std::size_t i = 0; i < window_.size(); ++i) {
        // Walking from the oldest slot and wrapping yields entries in the order they were
        // appended.
        const std::size_t slot = (oldest + i) % window_.size();
        TimelineEntry& entry = result.entries.emplace_back(window_[slot]);
        // Only the copy is dated, so the builder can take more records and later be dated with a
        // newer modification time.
        if (datedByFile_[slot]) {
            entry.timestamp = modifiedAt;
        }
    }
    result.latestUsage = latestUsage_;
    result.isRunning = isRunning_;
    result.lastAssistantText = lastAssistantText_;
    result.modifiedAt = modifiedAt;
    return result;
}

DesktopTranscriptParser::ParsedTranscript TranscriptBuilder::result(platform::Timestamp modifiedAt) && {
    // Slots are dated before the rotation, because `datedByFile_` is indexed by slot, not by age.
    for (std::size_t slot = 0; slot < window_.size(); ++slot) {
        if (datedByFile_[slot]) {
            window_[slot].timestamp = modifiedAt;
        }
    }
    // Rotating left by the oldest slot puts the oldest entry first, the same order the copying
    // overload produces.
    std::rotate(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(oldestSlot()), window_.end());
    DesktopTranscriptParser::ParsedTranscript result;
    result.entries = std::move(window_);
    result.latestUsage = latestUsage_;
    result.isRunning = isRunning_;
    result.lastAssistantText = std::move(lastAssistantText_);
    result.modifiedAt = modifiedAt;
    return result;
}

} // namespace oriel::agent
