/*
 * Checks that every ServerMessage kind encodes to exactly its expected members, with the kind name
 * as the single top-level key. The output must also be compact and must decode back to the same
 * kind and the same bytes. Kinds that carry one model value nest it under the positional member
 * "_0", while other kinds name each field. A second test shows that the decoder requires the "_0"
 * wrapper.
 */
#include "codec_samples.hpp"
#include "protocol/codec/companion_codec.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace oriel::protocol {
namespace {

using namespace samples;
using SM = ServerMessage;

// Later code builds messages straight from their kinds.
static_assert(std::is_convertible_v<SM::Pong, ServerMessage>);
// The same conversion holds for client kinds into ClientMessage.
static_assert(std::is_convertible_v<ClientMessage::Ping, ClientMessage>);
// A client kind cannot become a ServerMessage, so using a message in the wrong direction fails to
// compile.
static_assert(!std::is_convertible_v<ClientMessage::Ping, ServerMessage>);

TEST(ServerMessageCodec, WritesEachKindWithItsExactMembers) {
    struct Case {
        ServerMessage message;
        std::string json;
    };
    // The cases include an empty snapshot and a PermissionLevelChanged without a session, whose
    // sessionId member is simply left out. They also cover a negative usage next to the largest
    // signed 64-bit size, and a StatusChanged both with and without its optional error.
    const Case cases[] = {
        {SM::Snapshot{host(), {workspace()}, {session()}, {artifact()}},
         R"({"snapshot":{"host":)" + hostJson + R"(,"workspaces":[)" + workspaceJson + R"(],"sessions":[)" +
             sessionJson + R"(],"artifacts":[)" + artifactJson + "]}}"},
        {SM::Snapshot{host(), {}, {}, {}},
         R"({"snapshot":{"host":)" + hostJson + R"(,"workspaces":[],"sessions":[],"artifacts":[]}})"},
        {SM::SessionUpserted{session()}, R"({"sessionUpserted":{"_0":)" + sessionJson + "}}"},
        {SM::SessionRemoved{"S1"}, R"({"sessionRemoved":{"sessionId":"S1"}})"},
        {SM::TimelineAppended{"S1", userEntry()},
         R"({"timelineAppended":{"sessionId":"S1","entry":)" + userEntryJson + "}}"},
        {SM::TimelineDelta{"S1", "E2", "lo"},
         R"({"timelineDelta":{"sessionId":"S1","entryId":"E2","delta":"lo"}})"},
        {SM::TimelineUpdated{"S1", toolEntry()},
         R"({"timelineUpdated":{"sessionId":"S1","entry":)" + toolEntryJson + "}}"},
        {SM::PermissionRequested{request()}, R"({"permissionRequested":{"_0":)" + requestJson + "}}"},
        {SM::PermissionResolved{"R1", "S1", "cancelled"},
         R"({"permissionResolved":{"requestId":"R1","sessionId":"S1","optionId":"cancelled"}})"},
        {SM::PermissionLevelChanged{"S1", PermissionPolicyLevel::allowAll},
         R"({"permissionLevelChanged":{"sessionId":"S1","level":"allowAll"}})"},
        {SM::PermissionLevelChanged{std::nullopt, PermissionPolicyLevel::askEveryTime},
         R"({"permissionLevelChanged":{"level":"askEveryTime"}})"},
        {SM::UsageUpdated{"S1", {-5, 9223372036854775807}},
         R"({"usageUpdated":{"sessionId":"S1","usage":{"used":-5,"size":9223372036854775807}}})"},
        {SM::StatusChanged{"S1", SessionRunStatus::idle, std::nullopt},
         R"({"statusChanged":{"sessionId":"S1","status":"idle"}})"},
        {SM::StatusChanged{"S1", SessionRunStatus::error, "Échec"},
         R"({"statusChanged":{"sessionId":"S1","status":"error","error":"Échec"}})"},
        {SM::TitleChanged{"S1", "Nouveau"}, R"({"titleChanged":{"sessionId":"S1","title":"Nouveau"}})"},
        {SM::ConfigUpdated{"S1", {modelOption()}},
         R"({"configUpdated":{"sessionId":"S1","configOptions":[)" + modelOptionJson + "]}}"},
        {SM::CommandsUpdated{"S1", {}}, R"({"commandsUpdated":{"sessionId":"S1","commands":[]}})"},
        {SM::WorkspacesUpdated{{workspace()}}, R"({"workspacesUpdated":{"_0":[)" + workspaceJson + "]}}"},
        {SM::ArtifactsUpdated{{artifact()}}, R"({"artifactsUpdated":{"_0":[)" + artifactJson + "]}}"},
        {SM::ArtifactLoaded{document()}, R"({"artifactLoaded":{"_0":)" + documentJson + "}}"},
        {SM::FileContent{preview()}, R"({"fileContent":{"_0":)" + previewJson + "}}"},
        {SM::GitDiffLoaded{gitDiff()}, R"({"gitDiffLoaded":{"_0":)" + gitDiffJson + "}}"},
        {SM::GitActionCompleted{gitResult()}, R"({"gitActionCompleted":{"_0":)" + gitResultJson + "}}"},
        {SM::Error{"Session introuvable : S9"}, R"({"error":{"message":"Session introuvable : S9"}})"},
        {SM::Pong{}, R"({"pong":{}})"},
    };
    const auto encoder = CompanionCodec::makeEncoder();
    const auto decoder = CompanionCodec::makeDecoder();
    for (const auto& c : cases) {
        // The trace names the kind, so a failing entry is identified among the table's cases.
        SCOPED_TRACE(std::string{c.message.kindName()});
        const std::string written = encoder.encode(c.message);
        // Compares parsed values, so the expected text need not match the encoder's byte layout;
        // the next check pins down the exact bytes separately.
        EXPECT_EQ(parsed(written), parsed(c.json)) << written;
        // Compact: no white space between tokens.
        EXPECT_EQ(written, boost::json::serialize(parsed(written)));

        // The companion reads the same form back to the same content.
        const auto read = decoder.decode<ServerMessage>(written);
        // The ASSERT ends this case before value() would be read from a failed result.
        ASSERT_TRUE(read.ok()) << describe(read.error());
        EXPECT_EQ(read->kindName(), c.message.kindName());
        // Re-encoding the decoded message must give the same bytes, so nothing is lost or
        // reordered on the way through.
        EXPECT_EQ(encoder.encode(read.value()), written);
    }
}

// A single-value kind written flat, without "_0", is not read from the outer object. It fails with
// missingMember at "gitActionCompleted._0".
TEST(ServerMessageCodec, ReadsSingleValuesOnlyUnderTheirPositionalMember) {
    const auto decoder = CompanionCodec::makeDecoder();
    const auto flat = decoder.decode<ServerMessage>(R"({"gitActionCompleted":)" + gitResultJson + "}");
    ASSERT_FALSE(flat.ok());
    EXPECT_EQ(flat.error().kind, DecodingError::Kind::missingMember);
    EXPECT_EQ(flat.error().codingPath, "gitActionCompleted._0");

    const auto upserted = decoder.decode<ServerMessage>(R"({"sessionUpserted":{"_0":)" + sessionJson + "}}");
    ASSERT_TRUE(upserted.ok()) << describe(upserted.error());
    // std::get_if gives nullptr when the decoded variant holds another kind, and the assertion
    // catches that before the session is compared.
    const auto* kind = std::get_if<SM::SessionUpserted>(&upserted->kind);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->session, session());
}

} // namespace
} // namespace oriel::protocol
