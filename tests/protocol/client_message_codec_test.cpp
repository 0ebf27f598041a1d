/*
 * Drives the companion decoder and encoder over ClientMessage. Each accepted text decodes to one
 * kind, and encoding it gives back the same JSON, compared after parsing so member order and
 * spacing do not matter. A message is an object with one member naming a client kind. Errors carry
 * a kind and a dotted path to the member at fault. Optional members that are absent or null decode
 * alike and are left out when written.
 */
#include "codec_samples.hpp"
#include "decode_outcome.hpp"

#include <gtest/gtest.h>

namespace oriel::protocol {
namespace {

using namespace testing;
using K = DecodingError::Kind;
using CM = ClientMessage;

TEST(ClientMessageCodec, ReadsEveryKindAndWritesItBack) {
    // The rewritten cases show what encoding drops: a null optional, members a kind does not know,
    // such as those under ping, and top-level members naming no client kind beside the one that
    // does. Line numbers are taken as any int64, so -1 and INT64_MAX both pass.
    const struct {
        std::string json;
        std::string_view kind;
        std::string rewritten = {}; // the text written back, when it differs from `json`
    } cases[] = {
        {R"({"requestSnapshot":{}})", "requestSnapshot"},
        {R"({"loadSession":{"sessionId":"S1"}})", "loadSession"},
        {R"({"createSession":{"cwd":"~/code","isCloud":false}})", "createSession"},
        {R"({"createSession":{"cwd":"/","model":"m","thoughtLevel":"high","mode":"auto","isCloud":true}})",
         "createSession"},
        {R"({"sendPrompt":{"sessionId":"S1","text":"Salut"}})", "sendPrompt"},
        {R"({"sendPrompt":{"sessionId":"S1","text":"","imageBase64":"AAEC","imageMimeType":"image/png"}})",
         "sendPrompt"},
        {R"({"sendPrompt":{"sessionId":"S1","text":"x","imageBase64":null}})", "sendPrompt",
         R"({"sendPrompt":{"sessionId":"S1","text":"x"}})"},
        {R"({"cancelTurn":{"sessionId":"S1"}})", "cancelTurn"},
        {R"({"respondPermission":{"requestId":"R1","sessionId":"S1","optionId":"allow"}})",
         "respondPermission"},
        {R"({"respondPermission":{"requestId":"R1","sessionId":"S1","optionId":"deny","note":"non"}})",
         "respondPermission"},
        {R"({"setPermissionLevel":{"level":"allowAll"}})", "setPermissionLevel"},
        {R"({"setPermissionLevel":{"sessionId":"S1","level":"autoApproveEdits"}})", "setPermissionLevel"},
        {R"({"setConfigOption":{"sessionId":"S1","configId":"model","value":"deep"}})", "setConfigOption"},
        {R"({"closeSession":{"sessionId":"S1"}})", "closeSession"},
        {R"({"refreshWorkspaces":{}})", "refreshWorkspaces"},
        {R"({"refreshArtifacts":{}})", "refreshArtifacts"},
        {R"({"refreshArtifacts":{"sessionId":null}})", "refreshArtifacts", R"({"refreshArtifacts":{}})"},
        {R"({"refreshArtifacts":{"sessionId":"S1"}})", "refreshArtifacts"},
        {R"({"readArtifact":{"sessionId":"S1","fileName":"plan.md"}})", "readArtifact"},
        {R"({"readFile":{"path":"~/a.txt"}})", "readFile"},
        {R"({"readFile":{"path":"a","startLine":3}})", "readFile"},
        {R"({"readFile":{"path":"a","startLine":-1,"endLine":9223372036854775807}})", "readFile"},
        {R"({"requestGitDiff":{"sessionId":"S1"}})", "requestGitDiff"},
        {R"({"requestGitDiff":{"sessionId":"S1","filePath":"src/a.cpp"}})", "requestGitDiff"},
        {R"({"gitRevertFile":{"sessionId":"S1","filePath":"a.cpp"}})", "gitRevertFile"},
        {R"({"gitCommit":{"sessionId":"S1","message":"m","push":false}})", "gitCommit"},
        {R"({"gitCommit":{"sessionId":"S1","message":"m","push":true}})", "gitCommit"},
        {R"({"ping":{}})", "ping"},
        {R"({"ping":{"sessionId":"S1","x":[null]}})", "ping", R"({"ping":{}})"},
        {R"({"ping":{},"pong":{},"snapshot":null})", "ping", R"({"ping":{}})"},
    };
    // One encoder serves every case, while each case decodes with a fresh decoder.
    const auto encoder = CompanionCodec::makeEncoder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto result = CompanionCodec::makeDecoder().decode<ClientMessage>(c.json);
        ASSERT_TRUE(result.ok()) << describe(result.error());
        EXPECT_EQ(result->kindName(), c.kind);
        EXPECT_EQ(samples::parsed(encoder.encode(result.value())),
                  samples::parsed(c.rewritten.empty() ? c.json : c.rewritten));
    }
}

// Each error kind is chosen by what is wrong. An absent member gives missingMember, and null where
// a value is required gives missingValue. A JSON type of the wrong sort gives typeMismatch. A
// value of the right type but outside its set or range gives corruptData: levels are
// case-sensitive, so AllowAll fails, and startLine 1.5 or endLine 2^63 are not usable as int64.
TEST(ClientMessageCodec, RefusesBrokenMessages) {
    const struct {
        std::string json;
        Outcome outcome;
    } cases[] = {
        {"{}", envelopeError},
        {R"({"Ping":{}})", envelopeError},
        {R"({"pong":{}})", envelopeError},
        {R"({"ping":{},"requestSnapshot":{}})", envelopeError},
        {R"({"ping":null})", fails(K::missingValue, "ping")},
        {R"({"ping":true})", fails(K::typeMismatch, "ping")},
        {R"({"ping":1})", fails(K::typeMismatch, "ping")},
        {R"({"ping":[]})", fails(K::typeMismatch, "ping")},
        {R"({"requestSnapshot":[]})", fails(K::typeMismatch, "requestSnapshot")},
        {R"({"loadSession":{}})", fails(K::missingMember, "loadSession.sessionId")},
        {R"({"loadSession":{"sessionId":null}})", fails(K::missingValue, "loadSession.sessionId")},
        {R"({"loadSession":{"sessionId":5}})", fails(K::typeMismatch, "loadSession.sessionId")},
        {R"({"createSession":{"cwd":"/"}})", fails(K::missingMember, "createSession.isCloud")},
        {R"({"createSession":{"cwd":"/","isCloud":"true"}})",
         fails(K::typeMismatch, "createSession.isCloud")},
        {R"({"createSession":{"cwd":"/","isCloud":null}})", fails(K::missingValue, "createSession.isCloud")},
        {R"({"createSession":{"cwd":"/","mode":1,"isCloud":false}})",
         fails(K::typeMismatch, "createSession.mode")},
        {R"({"sendPrompt":{"sessionId":"S1"}})", fails(K::missingMember, "sendPrompt.text")},
        {R"({"sendPrompt":{"sessionId":"S1","text":"x","imageBase64":5}})",
         fails(K::typeMismatch, "sendPrompt.imageBase64")},
        {R"({"respondPermission":{"requestId":"R1","sessionId":"S1"}})",
         fails(K::missingMember, "respondPermission.optionId")},
        {R"({"setPermissionLevel":{}})", fails(K::missingMember, "setPermissionLevel.level")},
        {R"({"setPermissionLevel":{"level":"AllowAll"}})", fails(K::corruptData, "setPermissionLevel.level")},
        {R"({"setPermissionLevel":{"level":"everything"}})",
         fails(K::corruptData, "setPermissionLevel.level")},
        {R"({"setPermissionLevel":{"sessionId":3,"level":"allowAll"}})",
         fails(K::typeMismatch, "setPermissionLevel.sessionId")},
        {R"({"setConfigOption":{"sessionId":"S1","configId":"model","value":null}})",
         fails(K::missingValue, "setConfigOption.value")},
        {R"({"readArtifact":{"fileName":"plan.md"}})", fails(K::missingMember, "readArtifact.sessionId")},
        {R"({"readFile":{"path":"a","startLine":1.5}})", fails(K::corruptData, "readFile.startLine")},
        {R"({"readFile":{"path":"a","endLine":"3"}})", fails(K::typeMismatch, "readFile.endLine")},
        {R"({"readFile":{"path":"a","endLine":9223372036854775808}})",
         fails(K::corruptData, "readFile.endLine")},
        {R"({"gitRevertFile":{"sessionId":"S1"}})", fails(K::missingMember, "gitRevertFile.filePath")},
        {R"({"gitCommit":{"sessionId":"S1","message":"m"}})", fails(K::missingMember, "gitCommit.push")},
        {R"({"gitCommit":{"sessionId":"S1","message":"m","push":0}})",
         fails(K::typeMismatch, "gitCommit.push")},
    };
    for (const auto& c : cases) {
        expectOutcome<ClientMessage>(c.json, c.outcome);
    }
}

TEST(ClientMessageCodec, KeepsOptionalValuesApart) {
    const auto decoder = CompanionCodec::makeDecoder();
    // Member order in the object does not affect which field each value lands in.
    const auto readFile =
        decoder.decode<ClientMessage>(R"({"readFile":{"endLine":9,"path":"a","startLine":3}})");
    ASSERT_TRUE(readFile.ok());
    // std::get throws if the decoded kind is another alternative, so a wrong kind fails the test
    // loudly.
    const auto& file = std::get<CM::ReadFile>(readFile->kind);
    EXPECT_EQ(file.path, "a");
    EXPECT_EQ(file.startLine, 3);
    EXPECT_EQ(file.endLine, 9);

    const auto startOnly = decoder.decode<ClientMessage>(R"({"readFile":{"path":"a","startLine":3}})");
    ASSERT_TRUE(startOnly.ok());
    EXPECT_EQ(std::get<CM::ReadFile>(startOnly->kind).startLine, 3);
    // An absent optional decodes to nullopt, not to a default, so a handler can tell a line left
    // out from a line given.
    EXPECT_EQ(std::get<CM::ReadFile>(startOnly->kind).endLine, std::nullopt);

    const auto level = decoder.decode<ClientMessage>(R"({"setPermissionLevel":{"level":"autoApproveSafe"}})");
    ASSERT_TRUE(level.ok());
    EXPECT_EQ(std::get<CM::SetPermissionLevel>(level->kind).sessionId, std::nullopt);
    EXPECT_EQ(std::get<CM::SetPermissionLevel>(level->kind).level, PermissionPolicyLevel::autoApproveSafe);

    const auto create = decoder.decode<ClientMessage>(R"({"createSession":{"cwd":"~/x","isCloud":true}})");
    ASSERT_TRUE(create.ok());
    const auto& session = std::get<CM::CreateSession>(create->kind);
    EXPECT_EQ(session.cwd, "~/x");
    EXPECT_TRUE(session.isCloud);
    // Model, thought level and mode all stay empty when only the two required members are sent.
    EXPECT_FALSE(session.model || session.thoughtLevel || session.mode);
}

} // namespace
} // namespace oriel::protocol
