/*
 * Tests how strictly the companion decoder reads ServerMessage documents. Each case starts from a
 * shared sample, usually with one fragment swapped, and is checked against an expected Outcome:
 * either the decoded kind's name, or an error kind plus the dotted coding path it must report. The
 * envelope must hold exactly one member naming a server kind, and members naming no kind are
 * skipped whatever they hold. Required members, enumeration names, dates, integers, booleans and
 * the port each get rejection cases. A second test shows that a model type decoded on its own
 * reports paths from its own root.
 */
#include "codec_samples.hpp"
#include "decode_outcome.hpp"

#include <gtest/gtest.h>

namespace oriel::protocol {
namespace {

using namespace samples;
using namespace testing;
using K = DecodingError::Kind;

// `json` with its only occurrence of `from` replaced by `to`.
std::string replaced(std::string json, std::string_view from, std::string_view to) {
    // Finds the first occurrence. The next two expectations fail the test when the fragment is
    // missing or appears again, so a sample edit that changes which text gets swapped shows up
    // here rather than as a puzzling outcome.
    const auto at = json.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(json.find(from, at + 1), std::string::npos) << from;
    // Replaces exactly from.size() characters at the found offset, so the rest of the document
    // stays as written.
    return json.replace(at, from.size(), to);
}

TEST(CompanionCodecConventions, ReadsDocumentsStrictly) {
    // The empty arrays still supply every required member, so removing one of them, as a case
    // below does, yields missingMember at that member.
    const std::string snapshot =
        R"({"snapshot":{"host":)" + hostJson + R"(,"workspaces":[],"sessions":[],"artifacts":[]}})";
    const std::string upserted = R"({"sessionUpserted":{"_0":)" + sessionJson + "}}";
    // USED is a placeholder, not JSON. This string is only used through replaced, which puts a
    // number or another token in its place.
    const std::string usage = R"({"usageUpdated":{"sessionId":"S","usage":{"used":USED,"size":1}}})";
    const std::string appended = R"({"timelineAppended":{"sessionId":"S1","entry":)" + userEntryJson + "}}";
    const std::string workspaces = R"({"workspacesUpdated":{"_0":[)" + workspaceJson + "]}}";
    const std::string status = R"({"statusChanged":{"sessionId":"S","status":"idle"}})";

    // Each case pairs a document with an Outcome, and an empty path means the error is reported at
    // the document's root. In the envelope cases, {"error":...,"pong":5} still expects the
    // envelope error rather than a mismatch at pong, and "ping" is not counted as a server kind.
    // The integer cases refuse non-whole notation even when it denotes a whole number: 5.0, 1e3
    // and 2.9999999999999999, which rounds to 3 as a double, all give corruptData, while wrong
    // JSON types give typeMismatch.
    const struct {
        std::string json;
        Outcome outcome;
    } cases[] = {
        // The envelope: exactly one member that names a kind, whose value is an object.
        {"{}", envelopeError},
        {R"({"other":{}})", envelopeError},
        {R"({"Pong":{}})", envelopeError},
        {R"({"pong":{},"error":{"message":"x"}})", envelopeError},
        {R"({"error":{"message":"x"},"pong":5})", envelopeError},
        {R"({"pong":{},"other":1})", decodes("pong")},
        {R"({"pong":{},"ping":{}})", decodes("pong")},
        {R"({"pong":{"anything":[1]}})", decodes("pong")},
        {R"({"pong":{"deep":)" + std::string(100, '[') + std::string(100, ']') + "}}", decodes("pong")},
        {R"({"pong":null})", fails(K::missingValue, "pong")},
        {R"({"pong":true})", fails(K::typeMismatch, "pong")},
        {R"({"pong":[]})", fails(K::typeMismatch, "pong")},
        {R"({"pong":""})", fails(K::typeMismatch, "pong")},
        {"[]", fails(K::typeMismatch)},
        {R"("pong")", fails(K::typeMismatch)},
        {"null", fails(K::missingValue)},
        {"not json", fails(K::corruptData)},
        {R"({"pong":{})", fails(K::corruptData)},
        {R"({"pong":{}} {})", fails(K::corruptData)},
        {"{\"error\":{\"message\":\"\xff\"}}", fails(K::corruptData)},
        // Required and optional labels.
        {status, decodes("statusChanged")},
        {replaced(status, R"("sessionId":"S",)", ""), fails(K::missingMember, "statusChanged.sessionId")},
        {replaced(status, R"("S")", "null"), fails(K::missingValue, "statusChanged.sessionId")},
        {replaced(status, R"("S")", "7"), fails(K::typeMismatch, "statusChanged.sessionId")},
        {replaced(status, R"("idle")", R"("idle","error":null)"), decodes("statusChanged")},
        {replaced(status, R"("idle")", R"("idle","error":5)"), fails(K::typeMismatch, "statusChanged.error")},
        {replaced(status, R"("idle")", R"("idle","extra":{"x":[]})"), decodes("statusChanged")},
        // Enumerations by exact case name.
        {replaced(status, "idle", "Idle"), fails(K::corruptData, "statusChanged.status")},
        {replaced(status, "idle", ""), fails(K::corruptData, "statusChanged.status")},
        {replaced(status, R"("idle")", "1"), fails(K::typeMismatch, "statusChanged.status")},
        {replaced(upserted, R"("kind":"toolCall")", R"("kind":"Assistant")"),
         fails(K::corruptData, "sessionUpserted._0.timeline[1].kind")},
        {replaced(upserted, R"("source":"desktopHistory")", R"("source":"desktop")"),
         fails(K::corruptData, "sessionUpserted._0.source")},
        {replaced(upserted, R"("usage":{"used":1200,"size":1048576},)", ""),
         fails(K::missingMember, "sessionUpserted._0.usage")},
        {replaced(upserted, R"("lastError":"boom",)", ""), decodes("sessionUpserted")},
        {replaced(upserted, R"("hasImageAttachment":true)", R"("hasImageAttachment":true,"unknown":null)"),
         decodes("sessionUpserted")},
        // Dates in the strict form only.
        {appended, decodes("timelineAppended")},
        {replaced(appended, "22:13:20Z", "22:13:20.5Z"),
         fails(K::corruptData, "timelineAppended.entry.timestamp")},
        {replaced(appended, "2023-11-14T22:13:20Z", "2023-11-14"),
         fails(K::corruptData, "timelineAppended.entry.timestamp")},
        {replaced(appended, "22:13:20Z", "22:13:20+00:00"),
         fails(K::corruptData, "timelineAppended.entry.timestamp")},
        {replaced(appended, R"("2023-11-14T22:13:20Z")", "1700000000"),
         fails(K::typeMismatch, "timelineAppended.entry.timestamp")},
        // Integers: whole and within the signed 64-bit range.
        {replaced(usage, "USED", "-9223372036854775808"), decodes("usageUpdated")},
        {replaced(usage, "USED", "9223372036854775807"), decodes("usageUpdated")},
        {replaced(usage, "USED", "5.0"), fails(K::corruptData, "usageUpdated.usage.used")},
        {replaced(usage, "USED", "1e3"), fails(K::corruptData, "usageUpdated.usage.used")},
        {replaced(usage, "USED", "2.9999999999999999"), fails(K::corruptData, "usageUpdated.usage.used")},
        {replaced(usage, "USED", "9007199254740993.0"), fails(K::corruptData, "usageUpdated.usage.used")},
        {replaced(usage, "USED", "1.5"), fails(K::corruptData, "usageUpdated.usage.used")},
        {replaced(usage, "USED", "1e-1"), fails(K::corruptData, "usageUpdated.usage.used")},
        {replaced(usage, "USED", "9223372036854775808"), fails(K::corruptData, "usageUpdated.usage.used")},
        {replaced(usage, "USED", "-9223372036854775809"), fails(K::corruptData, "usageUpdated.usage.used")},
        {replaced(usage, "USED", "1e300"), fails(K::corruptData, "usageUpdated.usage.used")},
        {replaced(usage, "USED", R"("5")"), fails(K::typeMismatch, "usageUpdated.usage.used")},
        {replaced(usage, "USED", "true"), fails(K::typeMismatch, "usageUpdated.usage.used")},
        // Booleans are true or false only.
        {replaced(workspaces, "true", "1"), fails(K::typeMismatch, "workspacesUpdated._0[0].isGitRepo")},
        {replaced(workspaces, "true", R"("true")"),
         fails(K::typeMismatch, "workspacesUpdated._0[0].isGitRepo")},
        // The port: a whole number from 0 to 65535.
        {snapshot, decodes("snapshot")},
        {replaced(snapshot, "8787", "0"), decodes("snapshot")},
        {replaced(snapshot, "8787", "65535"), decodes("snapshot")},
        {replaced(snapshot, "8787", "65536"), fails(K::corruptData, "snapshot.host.port")},
        {replaced(snapshot, "8787", "-1"), fails(K::corruptData, "snapshot.host.port")},
        {replaced(snapshot, "8787", "80.5"), fails(K::corruptData, "snapshot.host.port")},
        {replaced(snapshot, "8787", "18446744073709551615"), fails(K::corruptData, "snapshot.host.port")},
        {replaced(snapshot, R"("sessions":[],)", ""), fails(K::missingMember, "snapshot.sessions")},
        {replaced(snapshot, R"("sessions":[])", R"("sessions":{})"),
         fails(K::typeMismatch, "snapshot.sessions")},
        {replaced(snapshot, R"("autoApproveSafe")", R"("AutoApproveSafe")"),
         fails(K::corruptData, "snapshot.host.defaultPermissionLevel")},
    };
    // expectOutcome traces each document, so a failure names the JSON that caused it. An ASSERT
    // inside that helper ends only the current case, and the loop goes on with the next one.
    for (const auto& c : cases) {
        expectOutcome<ServerMessage>(c.json, c.outcome);
    }
}

// A model type decoded directly, outside any message, reports paths from its own root, such as
// "files[0].staged", with no kind name or "_0" in front.
TEST(CompanionCodecConventions, ModelValuesReadOnTheirOwnHaveTheirOwnPaths) {
    const auto decoder = CompanionCodec::makeDecoder();
    // Turning the staged boolean into 1 gives typeMismatch, like the isGitRepo cases in the table
    // above.
    const auto result =
        decoder.decode<GitDiffSnapshot>(replaced(gitDiffJson, R"("staged":true)", R"("staged":1)"));
    // The ASSERT stops the test before error() would be read from a successful result.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, K::typeMismatch);
    EXPECT_EQ(result.error().codingPath, "files[0].staged");

    // Removing unifiedDiff together with its trailing comma keeps the document well formed, so the
    // failure is the missing required member and not corrupt data.
    const auto noDiff =
        decoder.decode<GitDiffSnapshot>(replaced(gitDiffJson, R"("unifiedDiff":"@@ -1 +1 @@",)", ""));
    ASSERT_FALSE(noDiff.ok());
    EXPECT_EQ(noDiff.error().kind, K::missingMember);
    EXPECT_EQ(noDiff.error().codingPath, "unifiedDiff");
}

} // namespace
} // namespace oriel::protocol
