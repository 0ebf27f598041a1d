/*
 * Tests the parsers for session-related results: the session list, the tier name in a result's
 * _meta, a prompt's stop reason and context usage, and config options. Each parser defaults or
 * drops unreadable fields, and some reject the whole input when any element has the wrong shape.
 */
#include "agent/acp/config_option_parsing.hpp"
#include "agent/acp/session_results.hpp"
#include "platform/iso_date.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

namespace json = boost::json;
using protocol::ConfigChoice;
using protocol::ConfigOption;

TEST(SessionList, ReadsEntriesWithTheirDefaults) {
    // listedAt serves as the fallback updatedAt.
    const platform::Timestamp listedAt = *platform::parseRfc3339("2025-06-01T10:00:00Z");
    const auto sessions = parseSessionList(json::parse(R"({"sessions":[
        {"title":"no id"},
        {"sessionId":"a"},
        {"sessionId":"b","title":"Refonte","cwd":"/w/app","updatedAt":"2025-01-31T12:00:00.250Z"},
        {"sessionId":"c","title":"","cwd":"","updatedAt":"2025-01-31T12:00:00Z"},
        {"sessionId":"d","updatedAt":"31/01/2025"},
        {"sessionId":7}]})"),
                                           listedAt);
    // The entry without sessionId and the one with a numeric id are dropped. A missing or empty
    // title becomes Conversation; a missing cwd becomes / but an empty one stays empty; an
    // updatedAt that is missing or not RFC 3339 takes the listing time.
    const std::vector<ACPListedSession> expected = {
        {"a", "Conversation", "/", listedAt},
        {"b", "Refonte", "/w/app", *platform::parseRfc3339("2025-01-31T12:00:00.250Z")},
        {"c", "Conversation", "", *platform::parseRfc3339("2025-01-31T12:00:00Z")},
        {"d", "Conversation", "/", listedAt},
    };
    EXPECT_EQ(sessions, expected);

    // A non-object result, a missing or non-array sessions, or any non-object entry empties the
    // whole list, not just that entry.
    for (const char* unreadable :
         {"null", "[]", "{}", R"({"sessions":{}})", R"({"sessions":[{"sessionId":"a"},1]})"}) {
        EXPECT_TRUE(parseSessionList(json::parse(unreadable), listedAt).empty()) << unreadable;
    }
}

TEST(SessionResult, ReadsTheTierOnlyAlongItsFullPath) {
    EXPECT_EQ(sessionTier(json::parse(R"({"_meta":{"antigravity":{"tier":{"name":"Ultra"}}}})").as_object()),
              "Ultra");
    // The tier is read only when tier is an object whose name is a string; anything else gives an
    // empty string.
    for (const char* result : {R"({})", R"({"_meta":{"antigravity":{"tier":"Ultra"}}})",
                               R"({"_meta":{"antigravity":{"tier":{"name":3}}}})", R"({"_meta":[]})"}) {
        EXPECT_EQ(sessionTier(json::parse(result).as_object()), "") << result;
    }
}

TEST(PromptResult, ReadsStopReasonAndUsage) {
    struct Case {
        const char* result;
        ACPPromptResult expected;
    };
    // stopReason defaults to end_turn when missing or not a string. Usage needs a numeric
    // totalTokens and then carries a fixed size of 1048576, whatever inputTokens says. A
    // non-object result gives both defaults.
    const Case cases[] = {
        {R"({"stopReason":"cancelled"})", {"cancelled", std::nullopt}},
        {R"({"usage":{"totalTokens":1200,"inputTokens":5}})",
         {"end_turn", protocol::ContextUsage{1200, 1048576}}},
        {R"({"stopReason":3,"usage":{"totalTokens":"1200"}})", {"end_turn", std::nullopt}},
        {R"([])", {"end_turn", std::nullopt}},
        {R"("end_turn")", {"end_turn", std::nullopt}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsePromptResult(json::parse(c.result)), c.expected) << c.result;
    }
}

TEST(ConfigOptions, KeepReadableOptionsAndChoices) {
    const auto value = json::parse(R"([
        {"id":"model","name":"Modèle","currentValue":"pro","options":[
            {"value":"pro","name":"Pro","description":"Le meilleur"},
            {"value":"fast"},
            {"value":"flash","name":"Flash","description":1}]},
        {"id":"thought_level","name":"Réflexion","currentValue":"high","category":"thought","options":"none"},
        {"id":"mode","name":"Mode"},
        {"id":"x","name":"X","currentValue":1}])");
    // An option needs string id, name and currentValue, so mode and x are dropped. Category
    // defaults to the id. Choices without a name are dropped, a non-string description becomes
    // none, and options that are not an array give no choices.
    const std::vector<ConfigOption> expected = {
        {"model",
         "Modèle",
         "model",
         "pro",
         {ConfigChoice{"pro", "Pro", "Le meilleur"}, ConfigChoice{"flash", "Flash", std::nullopt}}},
        {"thought_level", "Réflexion", "thought", "high", {}},
    };
    EXPECT_EQ(parseConfigOptions(&value), expected);

    const json::value notAnArray = json::parse(R"({"id":"model"})");
    const json::value mixed = json::parse(R"([{"id":"a","name":"A","currentValue":"v"}, 2])");
    // A null pointer, a non-array, or an array with any non-object element gives no options at
    // all.
    EXPECT_TRUE(parseConfigOptions(nullptr).empty());
    EXPECT_TRUE(parseConfigOptions(&notAnArray).empty());
    EXPECT_TRUE(parseConfigOptions(&mixed).empty());
}

} // namespace
} // namespace oriel::agent
