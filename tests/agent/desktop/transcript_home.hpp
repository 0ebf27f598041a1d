#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace oriel::agent::testing {

// A temporary HOME with a brain folder, for tests that read transcripts; HOME is restored at the end.
class TranscriptHome : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) {
            oldHome_ = home;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "oriel-transcript-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        ASSERT_EQ(::setenv("HOME", home_.c_str(), 1), 0);
    }

    void TearDown() override {
        // Later tests of the program must not see a HOME that is gone.
        if (oldHome_) {
            ::setenv("HOME", oldHome_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    const std::filesystem::path& home() const { return home_; }

    std::filesystem::path brain() const { return home_ / ".gemini/antigravity/brain"; }

    std::filesystem::path transcriptPath(std::string_view conversationId) const {
        return brain() / conversationId / ".system_generated/logs/transcript.jsonl";
    }

    static void writeFile(const std::filesystem::path& path, std::string_view bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }

    void writeTranscript(std::string_view conversationId, std::string_view bytes) const {
        writeFile(transcriptPath(conversationId), bytes);
    }

    static std::string fixture(std::string_view name) {
        std::ifstream in(std::filesystem::path{ORIEL_FIXTURES_DIR} / "transcripts" / name, std::ios::binary);
        EXPECT_TRUE(in.good()) << name;
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path home_;
    std::optional<std::string> oldHome_;
};

} // namespace oriel::agent::testing
