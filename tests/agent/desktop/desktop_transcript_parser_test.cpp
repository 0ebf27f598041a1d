/*
 * Checks DesktopTranscriptParser against transcript files written into a temporary home by the
 * TranscriptHome fixture. Each test writes JSON-lines records, usually pins the file's
 * modification time, parses by conversation id and compares entries, usage, running state, last
 * reply or file info. Records are reduced to Seen values, which hold only id, kind, text and tool
 * status, so table-driven cases stay short. Other tests cover line endings, invalid UTF-8,
 * oversized lines, non-regular files and ids that must not form a path.
 */
#include "agent/desktop/desktop_transcript_parser.hpp"
#include "agent/desktop/transcript_home.hpp"
#include "platform/iso_date.hpp"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

namespace Parser = DesktopTranscriptParser;
using protocol::TimelineKind;
using testing::TranscriptHome;

// The parts of an entry that the records decide.
struct Seen {
    std::string id;
    TimelineKind kind;
    std::string text;
    // Empty for entries that are not tool calls.
    std::optional<std::string> toolStatus;

    // Defaulted equality lets EXPECT_EQ compare whole vectors of Seen in one step.
    bool operator==(const Seen&) const = default;
};

// Lets GoogleTest print a differing Seen in failure messages; a missing tool status shows as "-".
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << "{" << seen.id << ", " << protocol::rawValue(seen.kind) << ", \"" << seen.text << "\", "
               << seen.toolStatus.value_or("-") << "}";
}

// Keeps entry order but drops timestamps and the other tool fields, so table cases need not spell
// them out.
std::vector<Seen> seen(const Parser::ParsedTranscript& transcript) {
    std::vector<Seen> out;
    for (const auto& entry : transcript.entries) {
        out.push_back({entry.id, entry.kind, entry.text, entry.toolStatus});
    }
    return out;
}

// Every line gets a line feed, the last one too, so the parser sees only complete lines; an empty
// list gives an empty file.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Dereferences without a check, so it is only given literals that parse.
platform::Timestamp at(std::string_view rfc3339) {
    return *platform::parseRfc3339(rfc3339);
}

// Sets the file's modification time to a known instant (with a fraction, to see it kept).
void setModificationTime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    // A fatal assertion in a void helper returns from the helper only, and the calling test goes
    // on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

constexpr std::int64_t knownMtimeSeconds = 1735689600; // 2025-01-01T00:00:00Z
// The files get 123456789 ns, but the expected time keeps 0.123456 s, so the parser must keep the
// fraction at microsecond precision and drop the last three digits.
const platform::Timestamp knownMtime = at("2025-01-01T00:00:00.123456Z");

class DesktopTranscript : public TranscriptHome {
protected:
    // Always uses id "c1" and overwrites its file, so each call replaces the previous case's
    // records. The pinned time is what entries without a usable creation time must carry.
    std::optional<Parser::ParsedTranscript> parseLines(const std::vector<std::string>& lines) {
        writeTranscript("c1", joinLines(lines));
        setModificationTime(transcriptPath("c1"), knownMtimeSeconds, 123456789);
        return Parser::parse("c1");
    }
};

// A user request keeps only the trimmed text between its tags, and what follows the closing tag is
// lost. Another source, or nothing between the tags, gives no entry. A system message with the
// bracketed sender prefix becomes a sidecar-user entry holding the text after it; a plain task
// notice gives none. One planner record yields its thought, each tool call in list order, then its
// reply, all trimmed.
TEST_F(DesktopTranscript, RecordsGiveTheirEntries) {
    using K = TimelineKind;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<Seen> expected;
    };
    // In the tool cases, RUNNING maps to in_progress, ERROR to failed, and WAITING, DONE or no
    // status to completed. One non-object element drops the whole tool list, the named call too,
    // while thought and reply stay. A list that is not an array gives nothing. Text comes from
    // CommandLine, the last component of Path, or toolSummary, else the name, else "tool". A null
    // args member hides arguments, so grep falls back to its name. This string nests a hundred
    // arrays before toolSummary.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // Without a usable step index, the count of entries made so far stands in. So a gets 0, b's
    // thought and reply get 1, d gets 3 (after a, b and c), and g gets 6. A negative index is kept
    // as it is, 2.9 truncates to 2, and one past the largest signed 64-bit value counts as
    // unusable. A repeated index keeps both entries under one id. A reply that only quotes the
    // question stays whole; with text after the blank line, the quote is removed.
    const Case cases[] = {
        {"user request between tags",
         {R"({"step_index":4,"type":"USER_INPUT","source":"USER_EXPLICIT",)"
          R"("content":"<USER_REQUEST>\n  fix the build \n</USER_REQUEST> more"})"},
         {{"tx-c1-4-user", K::user, "fix the build", {}}}},
        {"user input of another source",
         {R"({"step_index":4,"type":"USER_INPUT","source":"USER_IMPLICIT","content":"hello"})"},
         {}},
        {"user input that is empty between its tags",
         {R"({"step_index":4,"type":"USER_INPUT","source":"USER_EXPLICIT","content":"<USER_REQUEST> </USER_REQUEST>"})"},
         {}},
        {"prompt posted by the sidecar",
         {R"({"step_index":5,"type":"SYSTEM_MESSAGE",)"
          R"("content":"<SYSTEM_MESSAGE sender=system content=[iPhone Companion] add tests</SYSTEM_MESSAGE>"})"},
         {{"tx-c1-5-sidecar-user", K::user, "add tests", {}}}},
        {"task notice of the system",
         {R"({"step_index":5,"type":"SYSTEM_MESSAGE","content":"sender=system content=Task id 9 finished"})"},
         {}},
        {"thinking, two tool calls and a reply, in that order",
         {R"({"step_index":7,"type":"PLANNER_RESPONSE","status":"RUNNING","thinking":"  plan it \n",)"
          R"("tool_calls":[{"name":"run_command","args":{"CommandLine":"make test"}},)"
          R"({"tool_name":"view_file","arguments":{"Path":"/a/b/c.txt"}}],"content":" Done. "})"},
         {{"tx-c1-7-thought", K::thought, "plan it", {}},
          {"tx-c1-7-tool-0", K::toolCall, "make test", "in_progress"},
          {"tx-c1-7-tool-1", K::toolCall, "c.txt", "in_progress"},
          {"tx-c1-7-assistant", K::assistant, "Done.", {}}}},
        {"tool list with an element that is not an object",
         {R"({"step_index":8,"type":"PLANNER_RESPONSE","thinking":"t",)"
          R"("tool_calls":[{"name":"run_command"},3],"content":"r"})"},
         {{"tx-c1-8-thought", K::thought, "t", {}}, {"tx-c1-8-assistant", K::assistant, "r", {}}}},
        {"tool without a name, failed",
         {R"({"step_index":9,"type":"PLANNER_RESPONSE","status":"ERROR","tool_calls":[{"args":"plain"}]})"},
         {{"tx-c1-9-tool-0", K::toolCall, "tool", "failed"}}},
        {"null args hide the arguments member",
         {R"({"step_index":9,"type":"PLANNER_RESPONSE","status":"WAITING",)"
          R"("tool_calls":[{"name":"grep","args":null,"arguments":{"query":"x"}}]})"},
         {{"tx-c1-9-tool-0", K::toolCall, "grep", "completed"}}},
        {"tool list that is not an array, deep arguments",
         {R"({"step_index":1,"type":"PLANNER_RESPONSE","tool_calls":{"name":"x"}})",
          R"({"step_index":2,"type":"PLANNER_RESPONSE","status":"DONE","tool_calls":[{"name":"edit",)"
          R"("args":{"nested":)" +
              deep + R"(,"toolSummary":"Deep edit"}}]})"},
         {{"tx-c1-2-tool-0", K::toolCall, "Deep edit", "completed"}}},
        {"reply echoing the phone's question",
         {R"({"step_index":3,"type":"PLANNER_RESPONSE","content":"> 📱 what now?\n\n The answer. "})",
          R"({"step_index":4,"type":"PLANNER_RESPONSE","content":"> 📱 only the echo"})"},
         {{"tx-c1-3-assistant", K::assistant, "The answer.", {}},
          {"tx-c1-4-assistant", K::assistant, "> 📱 only the echo", {}}}},
        {"empty reply and blank thinking",
         {R"({"step_index":3,"type":"PLANNER_RESPONSE","thinking":" \n ","content":"  "})"},
         {}},
        {"step index missing, negative, fractional or too large",
         {R"({"type":"USER_INPUT","source":"USER_EXPLICIT","content":"a"})",
          R"({"type":"PLANNER_RESPONSE","thinking":"b","content":"c"})",
          R"({"step_index":"7","type":"USER_INPUT","source":"USER_EXPLICIT","content":"d"})",
          R"({"step_index":-3,"type":"USER_INPUT","source":"USER_EXPLICIT","content":"e"})",
          R"({"step_index":2.9,"type":"USER_INPUT","source":"USER_EXPLICIT","content":"f"})",
          R"({"step_index":9223372036854775808,"type":"USER_INPUT","source":"USER_EXPLICIT","content":"g"})"},
         {{"tx-c1-0-user", K::user, "a", {}},
          {"tx-c1-1-thought", K::thought, "b", {}},
          {"tx-c1-1-assistant", K::assistant, "c", {}},
          {"tx-c1-3-user", K::user, "d", {}},
          {"tx-c1--3-user", K::user, "e", {}},
          {"tx-c1-2-user", K::user, "f", {}},
          {"tx-c1-6-user", K::user, "g", {}}}},
        {"same step twice keeps both",
         {R"({"step_index":1,"type":"USER_INPUT","source":"USER_EXPLICIT","content":"one"})",
          R"({"step_index":1,"type":"USER_INPUT","source":"USER_EXPLICIT","content":"two"})"},
         {{"tx-c1-1-user", K::user, "one", {}}, {"tx-c1-1-user", K::user, "two", {}}}},
        {"lines that are not records, and other kinds",
         {R"([1,2])", R"("text")", R"({not json)",
          R"({"type":"user_input","source":"USER_EXPLICIT","content":"x"})",
          R"({"type":"CHECKPOINT","content":"x"})", R"({"a":1} {"b":2})", "\r", "   "},
         {}},
    };
    // Lines that are not a single JSON object of a known upper-case type give no entry but do not
    // fail the parse. These include arrays, strings, broken JSON, two objects on one line, a lone
    // carriage return and spaces.
    for (const auto& c : cases) {
        const auto transcript = parseLines(c.lines);
        // The case name tells which file failed, since the first failing assertion ends the whole
        // test.
        ASSERT_TRUE(transcript) << c.name;
        EXPECT_EQ(seen(*transcript), c.expected) << c.name;
    }
}

// The tool call's id doubles as its toolCallId, and Write_File is classed as edit. The quoted Path
// loses its quotes and directories, leaving main.cpp as text, title and preview. created_at gives
// the timestamp, and no status means completed.
TEST_F(DesktopTranscript, ToolEntryCarriesEveryToolField) {
    const auto transcript =
        parseLines({R"({"step_index":2,"type":"PLANNER_RESPONSE","created_at":"2025-02-03T04:05:06Z",)"
                    R"("tool_calls":[{"name":"Write_File","args":{"Path":"'/src/main.cpp'"}}]})"});
    ASSERT_TRUE(transcript);
    ASSERT_EQ(transcript->entries.size(), 1u);
    protocol::TimelineEntry expected;
    expected.id = "tx-c1-2-tool-0";
    expected.kind = TimelineKind::toolCall;
    expected.text = "main.cpp";
    expected.timestamp = at("2025-02-03T04:05:06Z");
    expected.toolCallId = "tx-c1-2-tool-0";
    expected.toolName = "Write_File";
    expected.toolKind = "edit";
    expected.toolTitle = "main.cpp";
    expected.toolStatus = "completed";
    expected.toolArgsPreview = "main.cpp";
    // Comparing whole entries also checks that every field not set above stays empty.
    EXPECT_EQ(transcript->entries[0], expected);
}

// Only full RFC 3339 times with a zone are used, and offsets turn into UTC, so 12:20:30+02:00
// becomes 10:20:30Z. A bare date, a time without a zone or a number falls back to the file's
// modification time. Both entries of the record share whichever time applies.
TEST_F(DesktopTranscript, TimestampsComeFromTheCreationTime) {
    struct Case {
        const char* createdAt;
        platform::Timestamp expected;
    };
    const Case cases[] = {
        {R"("2025-03-01T10:20:30.123Z")", at("2025-03-01T10:20:30.123Z")},
        {R"("2025-03-01T10:20:30Z")", at("2025-03-01T10:20:30Z")},
        {R"("2025-03-01T12:20:30+02:00")", at("2025-03-01T10:20:30Z")},
        {R"("2025-03-01")", knownMtime},
        {R"("2025-03-01T10:20:30")", knownMtime},
        {R"(1740824430)", knownMtime},
    };
    for (const auto& c : cases) {
        const auto transcript = parseLines({std::string{R"({"type":"PLANNER_RESPONSE","created_at":)"} +
                                            c.createdAt + R"(,"thinking":"t","content":"r"})"});
        ASSERT_TRUE(transcript) << c.createdAt;
        ASSERT_EQ(transcript->entries.size(), 2u) << c.createdAt;
        EXPECT_EQ(transcript->entries[0].timestamp, c.expected) << c.createdAt;
        EXPECT_EQ(transcript->entries[1].timestamp, c.expected) << c.createdAt;
    }
}

// Usage needs both counts as numbers and is their sum. The last reply needs non-blank content, and
// the two update separately. In the second case the pair 10 and 5 gives 15. The next record lacks
// output_tokens and has blank content, and the third has a string count, so neither changes usage
// or reply.
TEST_F(DesktopTranscript, UsageAndLastReplyFollowTheLastAssistantRecords) {
    // The second member is 1048576 in every expectation, whatever the counts.
    const auto usage = [](std::int64_t used) { return protocol::ContextUsage{used, 1048576}; };
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::optional<protocol::ContextUsage> usage;
        std::optional<std::string> lastReply;
    };
    // 10.9 truncates to 10 and, added to -20, gives -10. Sums past either end of the signed 64-bit
    // range clamp instead of wrapping. 18446744073709551615 does not fit a signed 64-bit integer,
    // so that record is skipped and 1 + 2 = 3 stays.
    const Case cases[] = {
        {"none",
         {R"({"type":"USER_INPUT","source":"USER_EXPLICIT","content":"hi","input_tokens":1,"output_tokens":2})"},
         {},
         {}},
        {"last complete pair wins",
         {R"({"type":"PLANNER_RESPONSE","input_tokens":10,"output_tokens":5,"content":"first"})",
          R"({"type":"PLANNER_RESPONSE","input_tokens":99,"content":"  "})",
          R"({"type":"PLANNER_RESPONSE","input_tokens":"7","output_tokens":1})"},
         usage(15),
         "first"},
        {"fractions truncate, negatives stay",
         {R"({"type":"PLANNER_RESPONSE","input_tokens":10.9,"output_tokens":-20})"},
         usage(-10),
         {}},
        {"sum above the range saturates",
         {R"({"type":"PLANNER_RESPONSE","input_tokens":9223372036854775807,"output_tokens":1})"},
         usage(max),
         {}},
        {"sum below the range saturates",
         {R"({"type":"PLANNER_RESPONSE","input_tokens":-9223372036854775808,"output_tokens":-1})"},
         usage(min),
         {}},
        {"count beyond 64 bits is no number",
         {R"({"type":"PLANNER_RESPONSE","input_tokens":1,"output_tokens":2})",
          R"({"type":"PLANNER_RESPONSE","input_tokens":18446744073709551615,"output_tokens":1})"},
         usage(3),
         {}},
    };
    for (const auto& c : cases) {
        const auto transcript = parseLines(c.lines);
        ASSERT_TRUE(transcript) << c.name;
        EXPECT_EQ(transcript->latestUsage, c.usage) << c.name;
        EXPECT_EQ(transcript->lastAssistantText, c.lastReply) << c.name;
    }
}

// Any JSON-object record can set the state, of any type and even if it yields no entry. RUNNING
// sets it; DONE, a missing status or a non-string status clears it. WAITING, ERROR and, in these
// cases, lowercase running after RUNNING leave it as it was. Lines that are not objects change
// nothing.
TEST_F(DesktopTranscript, RunningStateFollowsEveryRecordsStatus) {
    struct Case {
        std::vector<std::string> lines;
        bool running;
    };
    // CHECKPOINT gives no entries, so only the status counts. The status is pasted in raw so that
    // non-string values can be tried.
    const auto record = [](const char* status) {
        return std::string{R"({"type":"CHECKPOINT","status":)"} + status + "}";
    };
    const Case cases[] = {
        {{}, false},
        {{record(R"("RUNNING")")}, true},
        {{record(R"("RUNNING")"), R"({"type":"CHECKPOINT"})"}, false},
        {{record(R"("RUNNING")"), record(R"("WAITING")"), record(R"("ERROR")")}, true},
        {{record(R"("DONE")"), record(R"("WAITING")")}, false},
        {{record(R"("RUNNING")"), record(R"("DONE")"), record(R"("RUNNING")")}, true},
        {{record(R"("RUNNING")"), record("5")}, false},
        {{record(R"("RUNNING")"), record(R"("running")")}, true},
        {{record(R"("RUNNING")"), R"(["not", "an object"])", "{broken"}, true},
        {{record(R"("RUNNING")"), R"({"type":"USER_INPUT","source":"OTHER","status":"DONE","content":"x"})"},
         false},
        {{R"({"type":"PLANNER_RESPONSE","status":"RUNNING","content":"still going"})"}, true},
    };
    for (const auto& c : cases) {
        const auto transcript = parseLines(c.lines);
        ASSERT_TRUE(transcript) << joinLines(c.lines);
        EXPECT_EQ(transcript->isRunning, c.running) << joinLines(c.lines);
    }
}

// Only the newest 160 entries are kept, but step indexes count every entry, dropped ones too. With
// 200 one-entry records, the first kept entry is step 40 with text m40.
TEST_F(DesktopTranscript, KeepsTheLast160EntriesAndCountsAllForStepIndexes) {
    for (const int records : {160, 161, 200, 1000}) {
        std::vector<std::string> lines;
        for (int i = 0; i < records; ++i) {
            lines.push_back(R"({"type":"USER_INPUT","source":"USER_EXPLICIT","content":"m)" +
                            std::to_string(i) + R"("})");
        }
        const auto transcript = parseLines(lines);
        ASSERT_TRUE(transcript);
        ASSERT_EQ(transcript->entries.size(), 160u) << records;
        for (std::size_t i = 0; i < 160; ++i) {
            // Each record gives one entry and has no index, so the i-th kept entry has step
            // records - 160 + i.
            const auto step = std::to_string(static_cast<std::size_t>(records) - 160 + i);
            EXPECT_EQ(transcript->entries[i].id, "tx-c1-" + step + "-user") << records;
            EXPECT_EQ(transcript->entries[i].text, "m" + step) << records;
        }
    }

    // Records of three entries each: the cut falls inside a record.
    std::vector<std::string> lines;
    // Each record gives a thought, a tool call and a reply, 210 entries in all, and record i
    // starts at 3i.
    for (int i = 0; i < 70; ++i) {
        lines.push_back(R"({"type":"PLANNER_RESPONSE","thinking":"t)" + std::to_string(i) +
                        R"(","tool_calls":[{"name":"x"}],"content":"r)" + std::to_string(i) + R"("})");
    }
    const auto transcript = parseLines(lines);
    ASSERT_TRUE(transcript);
    ASSERT_EQ(transcript->entries.size(), 160u);
    EXPECT_EQ(transcript->entries.front().id, "tx-c1-48-assistant"); // entry 50 of 210
    // Entry 50 is the third entry of record 16, which holds entries 48 to 50, so its id carries 48
    // and its text is r16. The last record, 69, starts at 207.
    EXPECT_EQ(transcript->entries.front().text, "r16");
    EXPECT_EQ(transcript->entries.back().id, "tx-c1-207-assistant");
    // The last reply comes from the last record, whatever the cut removed.
    EXPECT_EQ(transcript->lastAssistantText, "r69");
}

TEST_F(DesktopTranscript, RebuildsARealConversation) {
    // The modification time is not pinned here, so only entries whose records carry created_at are
    // compared by time.
    writeTranscript("6f1e", fixture("conversation.jsonl"));
    const auto transcript = Parser::parse("6f1e");
    ASSERT_TRUE(transcript);
    using K = TimelineKind;
    const std::vector<Seen> expected = {
        {"tx-6f1e-0-user", K::user, "Rename the config loader and run the tests", {}},
        {"tx-6f1e-2-thought", K::thought, "I should look at the loader first.", {}},
        {"tx-6f1e-2-tool-0", K::toolCall, "Reading config.cpp", "completed"},
        {"tx-6f1e-2-tool-1", K::toolCall, "loadConfig", "completed"},
        {"tx-6f1e-3-tool-0", K::toolCall, "make test", "in_progress"},
        {"tx-6f1e-5-assistant", K::assistant, "Renamed `loadConfig` to `readConfig`; all tests pass.", {}},
        {"tx-6f1e-6-sidecar-user", K::user, "Also update the README", {}},
        {"tx-6f1e-7-tool-0", K::toolCall, "README.md", "completed"},
        {"tx-6f1e-7-assistant", K::assistant, "The README now says `readConfig`.", {}},
    };
    EXPECT_EQ(seen(*transcript), expected);
    EXPECT_EQ(transcript->entries[0].timestamp, at("2025-05-14T09:30:00.250Z"));
    EXPECT_EQ(transcript->entries[3].toolKind, "read");
    EXPECT_EQ(transcript->entries[4].toolKind, "execute");
    EXPECT_EQ(transcript->latestUsage, (protocol::ContextUsage{2960, 1048576}));
    EXPECT_FALSE(transcript->isRunning);
    EXPECT_EQ(transcript->lastAssistantText, "The README now says `readConfig`.");
}

// The fixture with CRLF endings, without its final line feed, and padded with blank lines must
// give exactly the same result.
TEST_F(DesktopTranscript, CarriageReturnsAndAMissingLastLineFeedChangeNothing) {
    const std::string lf = fixture("conversation.jsonl");
    std::string crlf;
    for (const char c : lf) {
        crlf += c == '\n' ? std::string{"\r\n"} : std::string{c};
    }
    // The cut below only removes a line feed because the fixture ends in one.
    ASSERT_EQ(lf.back(), '\n');
    const std::string noFinalLineFeed = lf.substr(0, lf.size() - 1);
    const std::string blankLines = "\n\n" + lf + "\n\n";

    writeTranscript("c1", lf);
    const auto expected = Parser::parse("c1");
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->entries.size(), 9u);
    for (const std::string* variant :
         std::initializer_list<const std::string*>{&crlf, &noFinalLineFeed, &blankLines}) {
        writeTranscript("c1", *variant);
        auto transcript = Parser::parse("c1");
        ASSERT_TRUE(transcript);
        // Each rewrite changes the file's time, so modifiedAt is copied from the reference before
        // comparing everything else.
        transcript->modifiedAt = expected->modifiedAt;
        EXPECT_EQ(*transcript, *expected);
    }
}

// One malformed byte sequence anywhere rejects the whole file, while the first line stays valid
// each time. The cases put it in a line that is not a record, in a string value, in a key, after
// an object, as a bare value, cut short at the end of the file, or split across lines.
TEST_F(DesktopTranscript, InvalidUtf8AnywhereYieldsNothing) {
    writeTranscript("c1", fixture("invalid_utf8.jsonl"));
    EXPECT_FALSE(Parser::parse("c1"));

    const std::string good = R"({"type":"PLANNER_RESPONSE","content":"fine é 📱"})";
    const std::string cases[] = {
        "\xFF",
        good + "\n" + "not json \xC3\n",
        good + "\n" + R"({"type":"CHECKPOINT","x":")" + "\xC0\xAF" + "\"}",
        good + "\n" + R"({"type":"CHECKPOINT","x":")" + "\xED\xA0\x80" + "\"}",
        good + "\n" + R"({"type":"CHECKPOINT","x":")" + "\xF4\x90\x80\x80" + "\"}",
        good + "\n" + R"({"type":"CHECKPOINT","x":")" + "ok\xE2\x82" + "\"}",
        good + "\n" + R"({"type":"CHECKPOINT",")" + "k\xF5" + R"(":1})",
        good + "\n" + R"({"type":"CHECKPOINT","x":"é"} )" + "\x80",
        good + "\n" + R"({"type":)" + "\xFF" + "}",
        good + "\n\xE2\x82",
        good + "\n\xE2\n\x82\xAC\n",
    };
    for (const auto& bytes : cases) {
        writeTranscript("c1", bytes);
        EXPECT_FALSE(Parser::parse("c1")) << ::testing::PrintToString(bytes);
    }

    // The valid line alone parses, so each failure above came from the bad bytes.
    writeTranscript("c1", good + "\n");
    const auto transcript = Parser::parse("c1");
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->lastAssistantText, "fine é 📱");
}

TEST_F(DesktopTranscript, EmptyFileIsAnEmptyConversation) {
    // An empty file gives an empty conversation rather than nothing. Every field is empty or false
    // except the modification time.
    writeTranscript("c1", "");
    setModificationTime(transcriptPath("c1"), knownMtimeSeconds, 123456789);
    const auto transcript = Parser::parse("c1");
    ASSERT_TRUE(transcript);
    EXPECT_EQ(*transcript, (Parser::ParsedTranscript{{}, {}, false, {}, knownMtime}));
}

TEST_F(DesktopTranscript, LinesLongerThanTheReadChunkArriveWhole) {
    std::string longText;
    // Each pass adds a two-byte and a three-byte character, so the content is 3,500,000 bytes on
    // one line.
    for (int i = 0; i < 700'000; ++i) {
        longText += "é€"; // five bytes: the chunk borders fall inside characters too
    }
    writeTranscript("c1", R"({"type":"PLANNER_RESPONSE","content":")" + longText + "\"}\n" +
                              R"({"type":"USER_INPUT","source":"USER_EXPLICIT","content":"after"})" + "\n");
    const auto transcript = Parser::parse("c1");
    ASSERT_TRUE(transcript);
    ASSERT_EQ(transcript->entries.size(), 2u);
    // The text must come back byte for byte, and the line after it must still parse.
    EXPECT_EQ(transcript->entries[0].text, longText);
    EXPECT_EQ(transcript->entries[1].text, "after");
}

// A missing file, a directory, a FIFO and a symbolic link to a character device give nothing from
// both parse and transcriptInfo.
TEST_F(DesktopTranscript, UnreadableTranscriptYieldsNothing) {
    EXPECT_FALSE(Parser::parse("missing"));
    EXPECT_FALSE(Parser::transcriptInfo("missing"));

    std::filesystem::create_directories(transcriptPath("folder"));
    std::filesystem::create_directories(transcriptPath("fifo").parent_path());
    ASSERT_EQ(::mkfifo(transcriptPath("fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(transcriptPath("device").parent_path());
    std::filesystem::create_symlink("/dev/null", transcriptPath("device"));
    for (const char* id : {"folder", "fifo", "device"}) {
        EXPECT_FALSE(Parser::transcriptInfo(id)) << id;
        // Parsing runs on its own thread, so a parse that blocks opening the FIFO fails the test
        // after 60 seconds instead of hanging it.
        auto parsed = std::async(std::launch::async, [id] { return Parser::parse(id); });
        if (parsed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << id << ": blocked";
            // A writer that comes and goes frees a reader waiting on the FIFO.
            if (const int writer = ::open(transcriptPath(id).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                writer >= 0) {
                ::close(writer);
            }
        }
        // get() waits for the thread; the writer opened and closed above has released any reader
        // blocked on the FIFO.
        EXPECT_FALSE(parsed.get()) << id;
    }
}

// Decoy records sit where each rejected id would lead. ".." climbs out of brain, "." and the empty
// id stay in brain itself, "a/b" goes two levels down, and the NUL cuts "x\0y" to brain/x as a C
// path. Accepting any of them would find a record.
TEST_F(DesktopTranscript, UnsafeIdsNeverBecomeAPath) {
    const std::string record = R"({"type":"USER_INPUT","source":"USER_EXPLICIT","content":"elsewhere"})";
    // Where each id would lead if it were used as it is.
    writeFile(home() / ".gemini/antigravity/.system_generated/logs/transcript.jsonl", record);
    writeFile(brain() / ".system_generated/logs/transcript.jsonl", record);
    writeFile(brain() / "a/b/.system_generated/logs/transcript.jsonl", record);
    writeFile(brain() / "x", record);

    for (const std::string_view id : {std::string_view{".."}, std::string_view{"."}, std::string_view{"a/b"},
                                      std::string_view{"x\0y", 3}, std::string_view{}}) {
        EXPECT_FALSE(Parser::transcriptURL(id)) << id;
        EXPECT_FALSE(Parser::transcriptInfo(id)) << id;
        EXPECT_FALSE(Parser::parse(id)) << id;
    }
    // Dots inside a longer name and upper case are allowed, and the id is used as it stands.
    EXPECT_EQ(Parser::transcriptURL("6F1E-..x"),
              home().string() +
                  "/.gemini/antigravity/brain/6F1E-..x/.system_generated/logs/transcript.jsonl");
}

TEST_F(DesktopTranscript, InfoGivesSizeAndModificationTime) {
    // The size is the byte count: "twelve bytes" is 12, and the longer text is 21.
    writeTranscript("c1", "twelve bytes");
    setModificationTime(transcriptPath("c1"), knownMtimeSeconds, 123456789);
    EXPECT_EQ(Parser::transcriptInfo("c1"), (Parser::TranscriptInfo{12, knownMtime}));

    writeTranscript("c1", "twelve bytes and more");
    // This write's time is not pinned, so only the size is checked.
    const auto grown = Parser::transcriptInfo("c1");
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->size, 21);
}

} // namespace
} // namespace oriel::agent
