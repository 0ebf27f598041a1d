/*
 * Checks that TranscriptFollower, updated again and again for one conversation id, gives the same
 * result as a full DesktopTranscriptParser parse after every change to the file. Steps append
 * bytes, rewrite the same file in place, or rename a new file over it. Each step sets a distinct
 * modification time, so entries dated by the file show whether the follower noticed the change.
 * Separate tests show that bytes already read are not read again, and that missing or non-regular
 * files give nothing.
 */
#include "agent/desktop/transcript_follower.hpp"
#include "agent/desktop/transcript_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

namespace Parser = DesktopTranscriptParser;
using testing::TranscriptHome;

// One change to a transcript file.
struct Step {
    enum class Kind { append, rewrite, replace };
    Kind kind;
    std::string bytes;
};

Step append(std::string bytes) {
    return {Step::Kind::append, std::move(bytes)};
}
// Truncated and written again in place: the same file, shorter or not.
Step rewrite(std::string bytes) {
    return {Step::Kind::rewrite, std::move(bytes)};
}
// Another file renamed over it.
Step replace(std::string bytes) {
    return {Step::Kind::replace, std::move(bytes)};
}

// Each line keeps its line feed, so appending the pieces rebuilds the file; text after the last
// line feed is dropped.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start + 1));
    }
    return lines;
}

// Dated records carry created_at; undated ones take the file's time.
std::string userRecord(int i, bool dated) {
    return R"({"type":"USER_INPUT","source":"USER_EXPLICIT",)" +
           std::string{dated ? R"("created_at":"2025-05-14T09:30:00Z",)" : ""} + R"("content":"m)" +
           std::to_string(i) + "\"}\n";
}

class TranscriptFollowerTest : public TranscriptHome {
protected:
    void apply(const std::string& id, const Step& step, int stepNumber) {
        const auto path = transcriptPath(id);
        switch (step.kind) {
        case Step::Kind::append: {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out << step.bytes;
            break;
        }
        case Step::Kind::rewrite: {
            std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
            out << step.bytes;
            break;
        }
        case Step::Kind::replace: {
            // Written under another name and renamed, so the path then names a different file.
            auto fresh = path;
            fresh += ".new";
            writeFile(fresh, step.bytes);
            std::filesystem::rename(fresh, path);
            break;
        }
        }
        // A new date at every step: entries of records without a creation time carry the file's.
        const timespec times[2] = {{1735689600 + stepNumber, 5000}, {1735689600 + stepNumber, 5000}};
        // The seconds grow with the step number, so no two steps of a case share a time.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};

// After each step, update() must equal a fresh full parse, including when both give nothing. A
// second call with no change in between must equal it too.
TEST_F(TranscriptFollowerTest, EveryUpdateEqualsAFullParse) {
    const auto conversation = linesOf(fixture("conversation.jsonl"));
    ASSERT_EQ(conversation.size(), 8u);
    const std::string invalid = fixture("invalid_utf8.jsonl");
    const std::string whole = fixture("conversation.jsonl");

    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::size_t finalEntries; // what the last full parse holds, to see that the case shows something
    };
    std::vector<Case> cases;

    Case wholeLines{"whole lines appended one by one", {}, 9};
    for (const auto& line : conversation) {
        wholeLines.steps.push_back(append(line));
    }
    cases.push_back(wholeLines);

    // Cut inside lines, inside the 📱 of the last record too, and between a carriage return and its
    // line feed.
    Case pieces{"each line in pieces", {}, 9};
    for (const auto& line : conversation) {
        // Thirds by bytes cut lines inside records, and the last piece takes the remainder.
        const std::size_t third = line.size() / 3;
        pieces.steps.push_back(append(line.substr(0, third)));
        pieces.steps.push_back(append(line.substr(third, third)));
        pieces.steps.push_back(append(line.substr(2 * third)));
    }
    const std::string& echo = conversation.back();
    const std::size_t phone = echo.find("\xF0\x9F\x93\xB1");
    ASSERT_NE(phone, std::string::npos);
    // phone + 2 stops after two of the phone's four bytes. The next piece reaches size - 1,
    // leaving out the line's own line feed, and adds a carriage return whose line feed comes with
    // a blank line. The repeated line adds two entries, so 9 + 2 = 11.
    pieces.steps.push_back(append(echo.substr(0, phone + 2)));
    pieces.steps.push_back(append(echo.substr(phone + 2, echo.size() - phone - 3) + "\r"));
    pieces.steps.push_back(append("\n\n"));
    pieces.finalEntries = 11;
    cases.push_back(pieces);

    // The unfinished last line reads as a running record until " trailing words" make it invalid
    // JSON. Only the user record and "late" remain.
    cases.push_back({"a last line that stops being a record",
                     {append(conversation[0]),
                      append(R"({"type":"PLANNER_RESPONSE","status":"RUNNING","content":"early"})"),
                      append(" trailing words\n"), append(R"({"type":"PLANNER_RESPONSE","content":"late"})")},
                     2});

    // The status string is split across two appends.
    cases.push_back({"a running turn that ends",
                     {append(conversation[0]), append(conversation[3]),
                      append(R"({"type":"PLANNER_RESPONSE","status":"DO)"),
                      append(R"(NE","content":"Fini."})"), append("\n")},
                     3});

    // While the invalid bytes are in the file the full parse gives nothing, so the follower must
    // too, until the replacement brings a valid file.
    cases.push_back({"appended after an invalid UTF-8 line, then replaced",
                     {append(conversation[0]), append(invalid), append(conversation[2]),
                      append(conversation[5]), replace(conversation[0] + conversation[2])},
                     4});

    cases.push_back({"an unfinished line cut inside a character, then finished",
                     {append(conversation[0]), append("{\"type\":\"PLANNER_RESPONSE\",\"content\":\"\xC3"),
                      append("\xA9t\xC3\xA9\"}\n")},
                     2});

    cases.push_back(
        {"shrunk, then grown again",
         {append(whole), rewrite(conversation[0] + conversation[2]), append(conversation[5]), rewrite("")},
         0});

    cases.push_back({"replaced by a larger file",
                     {append(conversation[0] + conversation[2]), replace(whole), append(conversation[6])},
                     10});

    // The same bytes where the old file's last line ended, another first line.
    std::string renamed = conversation[0];
    // "Change" has as many bytes as "Rename", so the bytes at the old file's end line up with the
    // new file's.
    renamed.replace(renamed.find("Rename"), 6, "Change");
    cases.push_back(
        {"replaced by a file that differs only before the read position",
         {append(conversation[0] + conversation[2]), replace(renamed + conversation[2] + conversation[6])},
         5});

    cases.push_back({"rewritten in place under its last line, larger",
                     {append(conversation[0] + conversation[5]),
                      rewrite(conversation[0] + conversation[2] + conversation[7])},
                     6});

    // Every 37 records are appended as one batch, six batches or 222 records. The last 8 are split
    // in half by bytes, and every third record is dated.
    Case many{"more than 160 entries, some dated by the file", {}, 160};
    std::string batch;
    for (int i = 0; i < 230; ++i) {
        batch += userRecord(i, i % 3 == 0);
        if (i % 37 == 36) {
            many.steps.push_back(append(batch));
            batch.clear();
        }
    }
    many.steps.push_back(append(batch.substr(0, batch.size() / 2)));
    many.steps.push_back(append(batch.substr(batch.size() / 2)));
    many.steps.push_back(append(conversation[7])); // the file's date for entries added long before
    cases.push_back(many);

    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c].name);
        const std::string id = "c" + std::to_string(c);
        TranscriptFollower follower{id};
        // No file exists yet.
        EXPECT_FALSE(follower.update()); // no file yet
        for (std::size_t s = 0; s < cases[c].steps.size(); ++s) {
            apply(id, cases[c].steps[s], static_cast<int>(s));
            const auto expected = Parser::parse(id);
            EXPECT_EQ(follower.update(), expected) << "step " << s;
            // Called again without a change, it still gives the same.
            EXPECT_EQ(follower.update(), expected) << "step " << s << ", again";
            if (s + 1 == cases[c].steps.size()) {
                // The case must end with a parseable file whose entry count is known, so it tests
                // something.
                ASSERT_TRUE(expected);
                EXPECT_EQ(expected->entries.size(), cases[c].finalEntries);
            }
        }
    }
}

TEST_F(TranscriptFollowerTest, ReadsOnlyWhatWasAppended) {
    const std::string first = userRecord(1, true);
    const std::string second = userRecord(2, true);
    writeTranscript("c1", first + second);
    TranscriptFollower follower{"c1"};
    ASSERT_TRUE(follower.update());

    // An edit of bytes already read, far from the end, is not seen; what comes after them is.
    std::string edited = first;
    // Same length and no truncation: only the read bytes change. A follower that kept its position
    // still reports m1, while a full parse sees x1, and the appended third record is read.
    edited.replace(edited.find("m1"), 2, "x1");
    {
        std::fstream out(transcriptPath("c1"), std::ios::binary | std::ios::in | std::ios::out);
        out << edited;
    }
    std::ofstream(transcriptPath("c1"), std::ios::binary | std::ios::app) << userRecord(3, true);
    const auto followed = follower.update();
    ASSERT_TRUE(followed);
    ASSERT_EQ(followed->entries.size(), 3u);
    EXPECT_EQ(followed->entries[0].text, "m1");
    EXPECT_EQ(followed->entries[2].text, "m3");
    EXPECT_EQ(Parser::parse("c1")->entries[0].text, "x1");
}

TEST_F(TranscriptFollowerTest, GivesNothingForWhatIsNoTranscript) {
    // The rejected id gives nothing. After removal, a directory or a FIFO, each update gives
    // nothing without blocking. A new file afterwards is read from its start and equals a full
    // parse.
    TranscriptFollower unsafe{".."};
    EXPECT_FALSE(unsafe.update());

    writeTranscript("c1", userRecord(1, true));
    TranscriptFollower follower{"c1"};
    ASSERT_TRUE(follower.update());

    // Gone, then a folder, then a FIFO in its place; a transcript again after that is read in full.
    std::filesystem::remove(transcriptPath("c1"));
    EXPECT_FALSE(follower.update());
    std::filesystem::create_directory(transcriptPath("c1"));
    EXPECT_FALSE(follower.update());
    std::filesystem::remove(transcriptPath("c1"));
    ASSERT_EQ(::mkfifo(transcriptPath("c1").c_str(), 0600), 0);
    EXPECT_FALSE(follower.update());
    std::filesystem::remove(transcriptPath("c1"));
    writeTranscript("c1", userRecord(7, true) + userRecord(8, true));
    EXPECT_EQ(follower.update(), Parser::parse("c1"));
}

} // namespace
} // namespace oriel::agent
