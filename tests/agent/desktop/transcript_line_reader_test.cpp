/*
 * Checks that the transcript line reader splits a byte stream into lines at line feeds alone,
 * whatever size its reads come in. readAll writes the bytes into a pipe, closes the write end and
 * then collects every line until next stops returning line, keeping the unended last line and the
 * count of ended bytes. Every case runs at five chunk sizes, from one byte to more than the
 * longest line. A second test shows that a failed read comes back as a status rather than as a
 * line.
 */
#include "agent/desktop/transcript_line_reader.hpp"

#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

using Status = TranscriptLineReader::Status;

struct Outcome {
    std::vector<std::string> lines;
    std::string unended; // the last line when no line feed ended it
    std::size_t endedBytes = 0;
    Status last = Status::line;

    bool operator==(const Outcome&) const = default;
};

// Reads `bytes` through a pipe, so that every read returns what one chunk holds.
Outcome readAll(const std::string& bytes, std::size_t chunkSize) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    TranscriptLineReader reader{fds[0], chunkSize};
    Outcome outcome;
    // The loop stops at the first status other than line, and that status is what the outcome
    // keeps as last: end for every case here.
    while ((outcome.last = reader.next()) == Status::line) {
        outcome.lines.emplace_back(reader.line());
        if (!reader.lineEnded()) {
            outcome.unended = reader.line();
        }
    }
    outcome.endedBytes = reader.endedBytes();
    ::close(fds[0]);
    return outcome;
}

TEST(TranscriptLineReader, SplitsAtLineFeedsWhateverTheChunkSize) {
    struct Case {
        std::string bytes;
        Outcome expected;
    };
    // Empty lines are never returned, a carriage return stays in its line, and endedBytes counts
    // up to and including the last line feed. For "one\r\ntwo" that is the 5 bytes of "one\r\n",
    // which leaves "two" unended. For the long case it is 3 plus 5001, so 5004.
    const Case cases[] = {
        {"", {{}, "", 0, Status::end}},
        {"one\ntwo\n", {{"one", "two"}, "", 8, Status::end}},
        {"one\r\ntwo", {{"one\r", "two"}, "two", 5, Status::end}},
        {"\n\n a \n\n\nb\n\n", {{" a ", "b"}, "", 11, Status::end}},
        {"\r\n", {{"\r"}, "", 2, Status::end}},
        {"caf\xC3\xA9\n\xF0\x9F\x93\xB1",
         {{"caf\xC3\xA9", "\xF0\x9F\x93\xB1"}, "\xF0\x9F\x93\xB1", 6, Status::end}},
        {"bytes \xC3\n\xA9 as they are",
         {{"bytes \xC3", "\xA9 as they are"}, "\xA9 as they are", 8, Status::end}},
        {"ok\n" + std::string(5000, 'x') + "\nend",
         {{"ok", std::string(5000, 'x'), "end"}, "end", 5004, Status::end}},
    };
    for (const std::size_t chunk : {1u, 2u, 3u, 7u, 4096u}) {
        for (const auto& c : cases) {
            EXPECT_EQ(readAll(c.bytes, chunk), c.expected)
                << chunk << ": " << ::testing::PrintToString(c.bytes);
        }
    }
}

TEST(TranscriptLineReader, ReportsAFailedRead) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    TranscriptLineReader reader{fds[1], 16}; // a write end cannot be read
    EXPECT_EQ(reader.next(), Status::readFailed);
    ::close(fds[1]);
}

} // namespace
} // namespace oriel::agent
