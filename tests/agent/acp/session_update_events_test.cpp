/*
 * Tests eventForSessionUpdate, which maps a session/update notification's params to one ACPEvent
 * according to the update's kind, or to no event. The kind is read from sessionUpdate or, as the
 * plan case shows, from type. Unknown kinds and malformed or empty payloads give no event rather
 * than an error.
 */
#include "agent/acp/session_update_events.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

using Event = ACPEvent;

std::optional<ACPEvent> eventFor(std::string_view params) {
    return eventForSessionUpdate(boost::json::parse(params).as_object());
}

// A tool_call_update missing name, kind and title gets tool, other and tool, keeps its status, and
// has neither summary nor output. A tool_call starts in_progress; an empty title stays empty, its
// summary comes from rawInput ahead of args, and its output joins content texts with a line feed.
TEST(SessionUpdateEvents, TurnEachKindIntoItsEvent) {
    struct Case {
        const char* params;
        std::optional<ACPEvent> expected;
    };
    // Chunk text keeps its spaces, and a missing sessionId becomes empty. Plan entries become
    // lines marked [x], [~] or [ ], and entries without content are skipped. usage_update
    // truncates 12.9 to 12 and defaults to 0 of 1048576. Commands without a name are dropped, and
    // a missing description becomes empty. An empty currentModeId still gives an event.
    const Case cases[] = {
        {R"({"sessionId":"s","update":{"sessionUpdate":"user_message_chunk","content":{"text":" hi "}}})",
         Event{Event::UserMessageChunk{"s", " hi "}}},
        {R"({"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"text":"a"}}})",
         Event{Event::MessageChunk{"s", "a"}}},
        {R"({"sessionId":"s","update":{"sessionUpdate":"agent_thought_chunk","content":{"text":"t"}}})",
         Event{Event::ThoughtChunk{"s", "t"}}},
        {R"({"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"no id"}}})",
         Event{Event::MessageChunk{"", "no id"}}},
        {R"({"sessionId":"s","update":{"type":"plan","entries":[{"content":"a","status":"completed"},
            {"content":"b","status":"in_progress"},{"content":"c","status":"pending"},{"status":"completed"},
            {"content":"d"}]}})",
         Event{Event::PlanUpdate{"s", "[x] a\n[~] b\n[ ] c\n[ ] d"}}},
        {R"({"sessionId":"s","update":{"sessionUpdate":"usage_update"}})",
         Event{Event::UsageUpdate{"s", {0, 1048576}}}},
        {R"({"sessionId":"s","update":{"sessionUpdate":"usage_update","used":12.9,"size":200000}})",
         Event{Event::UsageUpdate{"s", {12, 200000}}}},
        {R"({"sessionId":"s","update":{"sessionUpdate":"session_info_update","title":"Nouveau"}})",
         Event{Event::TitleUpdate{"s", "Nouveau"}}},
        {R"({"sessionId":"s","update":{"sessionUpdate":"available_commands_update"}})",
         Event{Event::CommandsUpdate{"s", {}}}},
        {R"({"sessionId":"s","update":{"sessionUpdate":"available_commands_update","availableCommands":[
            {"name":"review","description":"Relire"},{"name":"plain"},{"description":"no name"}]}})",
         Event{Event::CommandsUpdate{"s", {{"review", "Relire"}, {"plain", ""}}}}},
        {R"({"sessionId":"s","update":{"sessionUpdate":"config_option_update","configOptions":[
            {"id":"mode","name":"Mode","currentValue":"auto"}]}})",
         Event{Event::ConfigOptionsUpdate{"s", {{"mode", "Mode", "mode", "auto", {}}}}}},
        {R"({"sessionId":"s","update":{"sessionUpdate":"current_mode_update","currentModeId":""}})",
         Event{Event::ModeUpdate{"s", ""}}},
        {R"({"sessionId":"s","update":{"sessionUpdate":"tool_call_update","toolCallId":"t","status":"completed"}})",
         Event{
             Event::ToolUpdate{"s", "t", "tool", "other", "tool", "completed", std::nullopt, std::nullopt}}},
        {R"({"sessionId":"s","update":{"sessionUpdate":"tool_call","toolCallId":"t","name":"run","kind":"execute",
            "title":"","args":"plain","content":[{"content":{"text":"out"}},{"text":"more"},{"other":1}]}})",
         Event{Event::ToolUpdate{"s", "t", "run", "execute", "", "in_progress", "run", "out\nmore"}}},
        {R"({"sessionId":"s","update":{"sessionUpdate":"tool_call","toolCallId":"t","title":"Lire",
            "rawInput":{"CommandLine":"","Path":"/a/b"},"args":{"query":"ignored"}}})",
         Event{Event::ToolUpdate{"s", "t", "tool", "other", "Lire", "in_progress", "/a/b", std::nullopt}}},
        {R"({"sessionId":"s","update":{"sessionUpdate":"tool_call","toolCallId":"t","rawInput":null}})",
         Event{Event::ToolUpdate{"s", "t", "tool", "other", "tool", "in_progress", "tool", std::nullopt}}},

        // Updates that make no event.
        {R"({"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"text":""}}})",
         std::nullopt},
        {R"({"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":"text"}})",
         std::nullopt},
        {R"({"sessionId":"s","update":{"sessionUpdate":"plan","entries":[{"status":"completed"}]}})",
         std::nullopt},
        {R"({"sessionId":"s","update":{"sessionUpdate":"plan","entries":[{"content":"a"},"b"]}})",
         std::nullopt},
        {R"({"sessionId":"s","update":{"sessionUpdate":"session_info_update","title":""}})", std::nullopt},
        {R"({"sessionId":"s","update":{"sessionUpdate":"config_option_update","configOptions":[{"id":"x"}]}})",
         std::nullopt},
        {R"({"sessionId":"s","update":{"sessionUpdate":"current_mode_update","currentModeId":3}})",
         std::nullopt},
        {R"({"sessionId":"s","update":{"sessionUpdate":"something_new"}})", std::nullopt},
        {R"({"sessionId":"s","update":"agent_message_chunk"})", std::nullopt},
        {R"({"sessionId":"s"})", std::nullopt},
    };
    // No event results from empty chunk text or non-object content, a plan with no line or with a
    // non-object entry, an empty title, an unreadable config option, a non-string mode, an unknown
    // kind, or a missing or non-object update.
    for (const auto& c : cases) {
        EXPECT_EQ(eventFor(c.params), c.expected) << c.params;
    }
}

// Each id-less tool call gets a new UUID of 36 characters with no lower-case hex letter, so two
// calls get different ids.
TEST(SessionUpdateEvents, AToolCallWithoutIdGetsAFreshUpperCaseUuid) {
    const auto first = eventFor(R"({"update":{"sessionUpdate":"tool_call"}})");
    const auto second = eventFor(R"({"update":{"sessionUpdate":"tool_call"}})");
    const auto& a = std::get<Event::ToolUpdate>(first->value).toolCallId;
    const auto& b = std::get<Event::ToolUpdate>(second->value).toolCallId;
    EXPECT_EQ(a.size(), 36u);
    EXPECT_EQ(a.find_first_of("abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace oriel::agent
