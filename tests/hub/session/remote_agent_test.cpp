/*
 * Checks the pure helpers of the remote agent runner: the command-line arguments it builds, how it
 * reads a run's line-by-line output into a conversation id and reply, and what error text a failed
 * run gives.
 */
#include "hub/remote_agent.hpp"

#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

using Arguments = std::vector<std::string>;

TEST(RemoteAgentTest, ArgumentsNameTheConversationElseAProjectNameAndEndWithThePrompt) {
    const Arguments head{"--remote-agent", "--print", "--output-format", "stream-json"};
    // Prepends the fixed print and stream-json flags that every argument list starts with.
    const auto with = [&head](Arguments tail) {
        auto all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The root path, an empty path and an absolute path add no project flag; only a bare name such
    // as "my-app" does.
    EXPECT_EQ(remoteAgentArgumentList(std::nullopt, "/", "hi"), with({"--", "hi"}));
    EXPECT_EQ(remoteAgentArgumentList(std::nullopt, "", ""), with({"--", ""}));
    EXPECT_EQ(remoteAgentArgumentList(std::nullopt, "my-app", "hi"),
              with({"--project", "my-app", "--", "hi"}));
    EXPECT_EQ(remoteAgentArgumentList(std::nullopt, "/home/u/app", "hi"), with({"--", "hi"}));
    // An empty conversation id counts as none, so the project name is used instead.
    EXPECT_EQ(remoteAgentArgumentList(std::string(""), "my-app", "hi"),
              with({"--project", "my-app", "--", "hi"}));
    // The "--" before the prompt keeps a prompt such as "--help" from being read as a flag.
    EXPECT_EQ(remoteAgentArgumentList(std::string("conv-1"), "my-app", "--help"),
              with({"--conversation", "conv-1", "--", "--help"}));
}

TEST(RemoteAgentTest, ReadsTheConversationAndTheReplyLineByLine) {
    struct Case {
        std::string output;
        std::optional<std::string> conversation;
        std::string reply;
    };
    // Deltas are concatenated, and a result replaces what came before while later deltas still
    // append, for example "a" then result "final" then "!" gives "final!". A later line's id wins,
    // and an empty conversation_id means none even beside a session_id. Output that is not JSON
    // objects is kept as trimmed plain text.
    const Case cases[] = {
        {R"({"delta":"Bon"})"
         "\n"
         R"({"delta":"jour"})"
         "\n",
         std::nullopt, "Bonjour"},
        {R"({"delta":"a"})"
         "\n"
         R"({"result":"final","delta":"x"})"
         "\n"
         R"({"delta":"!"})",
         std::nullopt, "final!"},
        {R"({"text":"t","session_id":"s-1"})"
         "\n"
         R"({"message":{"content":""}})"
         "\n",
         "s-1", "t"},
        {R"({"message":{"content":"m"},"conversation_id":"c-1"})"
         "\n"
         R"({"session_id":"s-2"})",
         "s-2", "m"},
        {R"({"conversation_id":"","session_id":"hidden","result":"r"})", std::nullopt, "r"},
        {"  plain text\nnot json\n\n", std::nullopt, "plain text\nnot json"},
        {"[1,2]\n\"text\"\n", std::nullopt, "[1,2]\n\"text\""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto reply = readRemoteAgentOutput(c.output);
        EXPECT_EQ(reply.conversationId, c.conversation) << c.output;
        EXPECT_EQ(reply.reply, c.reply) << c.output;
    }
}

TEST(RemoteAgentTest, AFailedRunSaysWhatItCan) {
    // Error output comes first, then partial standard output, and only when both are empty the
    // fallback with the exit code.
    EXPECT_EQ(remoteAgentErrorMessage("quota", "partial", 1), "quota");
    EXPECT_EQ(remoteAgentErrorMessage("", "partial", 1), "partial");
    EXPECT_EQ(remoteAgentErrorMessage("", "", 3), "Remote Agent indisponible (code 3)");
}

} // namespace
} // namespace oriel::hub::testing
