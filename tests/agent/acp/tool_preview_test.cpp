/*
 * Tests the helpers that turn tool calls into short text. summarizeToolInput picks one line to
 * show for a tool's input. toolOutputPreview picks output text and cuts it to 1500 user-perceived
 * characters. planEntryLine renders a plan entry with a status mark.
 */
#include "agent/acp/tool_preview.hpp"
#include "platform/unicode_text.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

namespace json = boost::json;

TEST(SummarizeToolInput, TakesTheFirstNonEmptyKnownArgumentElseTheTitleElseTheName) {
    struct Case {
        const char* input;
        const char* title;
        const char* expected;
    };
    // Known arguments are tried in a fixed order (CommandLine before Path, query before
    // TargetFile), and the first non-empty string wins without trimming. A non-object input or no
    // string match falls back to the title, then to the name when the title is empty.
    const Case cases[] = {
        {R"({"CommandLine":"  ls -la  ","Path":"/p"})", "t", "  ls -la  "},
        {R"({"CommandLine":"","Path":"/p"})", "t", "/p"},
        {R"({"query":"find me","TargetFile":"/f"})", "t", "find me"},
        {R"({"TargetFile":"/f.txt"})", "t", "/f.txt"},
        {R"({"Path":7,"other":"x"})", "Titre", "Titre"},
        {R"("a plain string")", "Titre", "Titre"},
        {R"(["CommandLine"])", "", "name"},
        {"null", "", "name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summarizeToolInput("name", c.title, json::parse(c.input)), c.expected) << c.input;
    }
}

TEST(ToolOutputPreview, PrefersRawOutputThenContentAndCutsToFifteenHundredCharacters) {
    struct Case {
        const char* update;
        std::optional<std::string> expected;
    };
    // A non-empty string rawOutput wins. An object rawOutput gives its non-empty output member, or
    // else the whole object as indented JSON with keys sorted. Otherwise content texts are joined
    // by line feeds, and items without text are skipped. Empty text, any non-object content item,
    // or a number rawOutput gives none.
    const Case cases[] = {
        {R"({"rawOutput":"done","content":[{"text":"ignored"}]})", "done"},
        {R"({"rawOutput":{"output":"stdout","code":0}})", "stdout"},
        {R"({"rawOutput":{"output":"","b":1,"a":[true]}})",
         "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1,\n  \"output\": \"\"\n}"},
        {R"({"rawOutput":"","content":[{"content":{"text":"one"}},{"text":"two"},{"content":{"x":1}}]})",
         "one\ntwo"},
        {R"({"content":[{"content":{"text":""}}]})", std::nullopt},
        {R"({"content":[{"text":"a"},"b"]})", std::nullopt},
        {R"({"rawOutput":42})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toolOutputPreview(json::parse(c.update).as_object()), c.expected) << c.update;
    }

    // Characters are user-perceived ones: an accented letter made of two code points counts once.
    std::string longText;
    for (int i = 0; i < 2000; ++i) {
        // Each repetition is e plus a combining acute accent: three bytes and one grapheme, so
        // 1500 kept graphemes are 4500 bytes.
        longText += "e\xCC\x81";
    }
    const auto preview = toolOutputPreview(json::object{{"rawOutput", longText}});
    ASSERT_TRUE(preview);
    EXPECT_EQ(platform::graphemeCount(*preview), 1500u);
    EXPECT_EQ(preview->size(), 1500u * 3);

    // 400 keys printed as JSON run far past 1500 characters, so the cut keeps the start of the
    // serialized object.
    json::object big;
    for (int i = 0; i < 400; ++i) {
        big["key" + std::to_string(1000 + i)] = "value";
    }
    const auto cut = toolOutputPreview(json::object{{"rawOutput", big}});
    ASSERT_TRUE(cut);
    EXPECT_EQ(platform::graphemeCount(*cut), 1500u);
    EXPECT_EQ(cut->substr(0, 20), "{\n  \"key1000\": \"valu");
}

TEST(PlanEntryLine, MarksTheStatus) {
    // completed gives [x] and in_progress gives [~]; any other status, including a number, gives [
    // ], and a non-string content gives no line.
    EXPECT_EQ(planEntryLine(json::parse(R"({"content":"a","status":"completed"})").as_object()), "[x] a");
    EXPECT_EQ(planEntryLine(json::parse(R"({"content":"b","status":"in_progress"})").as_object()), "[~] b");
    EXPECT_EQ(planEntryLine(json::parse(R"({"content":"c","status":"failed"})").as_object()), "[ ] c");
    EXPECT_EQ(planEntryLine(json::parse(R"({"content":"d","status":1})").as_object()), "[ ] d");
    EXPECT_EQ(planEntryLine(json::parse(R"({"content":5})").as_object()), std::nullopt);
}

} // namespace
} // namespace oriel::agent
