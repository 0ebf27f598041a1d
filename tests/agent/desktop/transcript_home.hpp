/*
 * Gives each transcript test its own temporary home folder and builds the paths under it where a
 * conversation's transcript lies, so a test can write a transcript byte for byte or copy one from
 * a fixture file. The home lives as long as the fixture, so every path is good only within one
 * test.
 */
#pragma once

#include "support/temporary_home.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace oriel::agent::testing {

// A temporary HOME with a brain folder, for tests that read transcripts; HOME is restored at the end.
class TranscriptHome : public ::testing::Test {
protected:
    const std::filesystem::path& home() const { return home_.path(); }

    std::filesystem::path brain() const { return home() / ".gemini/antigravity/brain"; }

    std::filesystem::path transcriptPath(std::string_view conversationId) const {
        return brain() / conversationId / ".system_generated/logs/transcript.jsonl";
    }

    static void writeFile(const std::filesystem::path& path, std::string_view bytes) {
        testsupport::writeFile(path, bytes);
    }

    void writeTranscript(std::string_view conversationId, std::string_view bytes) const {
        writeFile(transcriptPath(conversationId), bytes);
    }

    static std::string fixture(std::string_view name) {
        std::ifstream in(std::filesystem::path{ORIEL_FIXTURES_DIR} / "transcripts" / name, std::ios::binary);
        // An unreadable fixture records a failure but still returns, giving an empty string, so
        // the test runs on and reports its own mismatches.
        EXPECT_TRUE(in.good()) << name;
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    testsupport::TemporaryHome home_{std::filesystem::temp_directory_path() / "oriel-transcript-"};
};

} // namespace oriel::agent::testing
