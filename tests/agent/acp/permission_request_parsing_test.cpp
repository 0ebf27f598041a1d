/*
 * Tests how permissionRequestFrom turns a permission request's params into a PermissionRequest. It
 * covers the tool-call fields, a summary drawn from the raw input, the raw input as indented JSON
 * cut to 3000 characters, and the offered options, with defaults for anything missing.
 */
#include "agent/acp/permission_request_parsing.hpp"
#include "platform/unicode_text.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

namespace json = boost::json;

// Builds the request with the fixed id REQ and a default timestamp.
protocol::PermissionRequest requestFrom(std::string_view params) {
    return permissionRequestFrom(json::parse(params).as_object(), "REQ", platform::Timestamp{});
}

TEST(PermissionRequestParsing, ReadsTheToolCallAndTheOfferedOptions) {
    const auto request = requestFrom(R"({"sessionId":"s","toolCall":{"toolCallId":"t1","name":"shell",
        "kind":"execute","title":"Lancer","rawInput":{"CommandLine":"rm -rf build","cwd":"/w"}},
        "options":[{"optionId":"once","name":"Une fois","kind":"allow_once"},{"optionId":"always"},
                   {"name":"no id"},{"optionId":"proceed","kind":7}]})");
    EXPECT_EQ(request.id, "REQ");
    EXPECT_EQ(request.sessionId, "s");
    EXPECT_EQ(request.sessionTitle, "");
    EXPECT_EQ(request.toolCallId, "t1");
    EXPECT_EQ(request.toolName, "shell");
    EXPECT_EQ(request.toolKind, "execute");
    EXPECT_EQ(request.title, "Lancer");
    // The summary comes from CommandLine in rawInput.
    EXPECT_EQ(request.summary, "rm -rf build");
    EXPECT_EQ(request.rawInputJSON, "{\n  \"CommandLine\": \"rm -rf build\",\n  \"cwd\": \"/w\"\n}");
    // Options without optionId are dropped; a missing name falls back to the id, and a missing or
    // non-string kind falls back to the default kind.
    EXPECT_EQ(request.options,
              (std::vector<protocol::PermissionOption>{{"once", "Une fois", "allow_once"},
                                                       {"always", "always", "permission"},
                                                       {"proceed", "proceed", "permission"}}));
}

TEST(PermissionRequestParsing, FillsDefaults) {
    const auto request = requestFrom(R"({"toolCall":{"args":"echo hi"}})");
    EXPECT_EQ(request.sessionId, "");
    // A missing toolCallId is replaced by a generated 36-character UUID.
    EXPECT_EQ(request.toolCallId.size(), 36u);
    EXPECT_EQ(request.toolName, "tool");
    EXPECT_EQ(request.toolKind, "other");
    EXPECT_EQ(request.title, "tool");
    EXPECT_EQ(request.summary, "tool");
    // When no toolCall fields are given, the tool name also fills title and summary.
    EXPECT_EQ(request.rawInputJSON, ""); // a string input has no JSON text
    // With no options offered, an allow option and a deny option are supplied.
    EXPECT_EQ(request.options, (std::vector<protocol::PermissionOption>{{"allow", "Allow", "allow_once"},
                                                                        {"deny", "Deny", "reject_once"}}));
    // No raw input at all counts as an empty object.
    EXPECT_EQ(requestFrom(R"({"toolCall":{"title":"T"}})").rawInputJSON, "{}");
    // A non-object raw input such as an array is still printed as indented JSON.
    EXPECT_EQ(requestFrom(R"({"toolCall":{"rawInput":[1]}})").rawInputJSON, "[\n  1\n]");
}

TEST(PermissionRequestParsing, AnOptionWithoutKindIsJudgedByItsIdAlone) {
    // The default kind holds none of the words that make an option approve.
    EXPECT_EQ(
        requestFrom(R"({"options":[{"optionId":"proceed"},{"optionId":"reject"}]})").approvingOptionId(),
        "allow");
    EXPECT_EQ(
        requestFrom(R"({"options":[{"optionId":"reject"},{"optionId":"allow-once"}]})").approvingOptionId(),
        "allow-once");
    const protocol::PermissionOption option{"x", "x", defaultPermissionOptionKind};
    for (const char* word : {"allow", "always", "reject", "deny"}) {
        EXPECT_FALSE(option.matches(word)) << word;
    }
    EXPECT_EQ(std::string_view{defaultPermissionOptionKind}.size(), 10u);
}

TEST(PermissionRequestParsing, CutsTheRawInputToThreeThousandCharacters) {
    const auto request = permissionRequestFrom(
        json::object{
            {"toolCall", json::object{{"rawInput", json::object{{"text", std::string(5000, 'x')}}}}}},
        "REQ", platform::Timestamp{});
    // 5000 x's plus the JSON framing are cut to 3000 grapheme clusters, and the start of the text
    // stays intact.
    EXPECT_EQ(platform::graphemeCount(request.rawInputJSON), 3000u);
    EXPECT_EQ(request.rawInputJSON.substr(0, 14), "{\n  \"text\": \"x");
}

} // namespace
} // namespace oriel::agent
