/*
 * Builds fully populated instances of the protocol model types, each beside the JSON text it is
 * expected to encode to. The codec tests use them to compare encoder output, to decode documents,
 * and to derive invalid variants by editing one fragment. The JSON samples nest: sessionJson is
 * assembled from the option, command, entry and request samples, so changing one of those changes
 * every document built on it. Every timestamp is a whole Unix second: 1700000000 is written as
 * "2023-11-14T22:13:20Z", and the other samples fall on later seconds.
 */
#pragma once

#include "protocol/messages/server_message.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

// Fully populated model values with their expected JSON, shared by the codec tests.
namespace oriel::protocol::samples {

// Takes whole seconds only, so the samples survive the codec's truncation to the second unchanged.
inline platform::Timestamp at(std::int64_t unixSeconds) {
    return platform::Timestamp{std::chrono::seconds{unixSeconds}};
}

// Uses the throwing overload of boost::json::parse, so malformed text stops the calling test with
// an exception rather than yielding a value.
inline boost::json::value parsed(std::string_view text) {
    return boost::json::parse(text);
}

// Positional aggregate initialisation, so the field order of HostStatus decides where each value
// lands. The std::nullopt member has no entry in hostJson because absent optionals are not
// written.
inline HostStatus host() {
    return {"Mac",           "1.2.3",      "pro",
            "192.168.1.5",   std::nullopt, 8787,
            "/home/me/code", true,         PermissionPolicyLevel::autoApproveSafe};
}
// The port 8787 and the "autoApproveSafe" level each appear only once, which lets the conventions
// test swap them through replaced.
inline const std::string hostJson =
    R"({"hostName":"Mac","engineVersion":"1.2.3","tier":"pro","lanHost":"192.168.1.5","port":8787,)"
    R"("workspacesRoot":"/home/me/code","agyInstalled":true,"defaultPermissionLevel":"autoApproveSafe"})";

// The single true is the isGitRepo flag, the only "true" in workspaceJson, which the boolean cases
// replace.
inline WorkspaceItem workspace() {
    return {"app", "/home/me/code/app", true, at(1700000000)};
}
inline const std::string workspaceJson =
    R"({"name":"app","path":"/home/me/code/app","isGitRepo":true,"modifiedAt":"2023-11-14T22:13:20Z"})";

// Members not set here keep their defaults, and userEntryJson lists only the five that are set.
inline TimelineEntry userEntry() {
    TimelineEntry entry;
    entry.id = "E0";
    entry.kind = TimelineKind::user;
    entry.text = "Bonjour";
    entry.timestamp = at(1700000000);
    entry.hasImageAttachment = true;
    return entry;
}
inline const std::string userEntryJson =
    R"({"id":"E0","kind":"user","text":"Bonjour","timestamp":"2023-11-14T22:13:20Z","hasImageAttachment":true})";

inline TimelineEntry toolEntry() {
    return {"E1",   TimelineKind::toolCall, "Lecture",   at(1700000001),           "call-1",     "read_file",
            "read", "Read main.cpp",        "completed", R"({"path":"main.cpp"})", "int main()", false};
}
// The js delimiter is needed because the text contains )" right after "int main()", which would
// end a plain R"( literal. The \" sequences are JSON escapes, so toolArgsPreview decodes to the
// raw text {"path":"main.cpp"}.
inline const std::string toolEntryJson =
    R"({"id":"E1","kind":"toolCall","text":"Lecture","timestamp":"2023-11-14T22:13:21Z","toolCallId":"call-1",)"
    R"("toolName":"read_file","toolKind":"read","toolTitle":"Read main.cpp","toolStatus":"completed",)"
    R"js("toolArgsPreview":"{\"path\":\"main.cpp\"}","toolOutputPreview":"int main()","hasImageAttachment":false})js";

// The first choice has no description, so modelOptionJson gives it only a value and a name.
inline ConfigOption modelOption() {
    return {"model", "Model", "model", "fast", {{"fast", "Fast", std::nullopt}, {"deep", "Deep", "Slow"}}};
}
inline const std::string modelOptionJson =
    R"({"id":"model","name":"Model","category":"model","currentValue":"fast","options":)"
    R"([{"value":"fast","name":"Fast"},{"value":"deep","name":"Deep","description":"Slow"}]})";

inline SlashCommand command() {
    return {"review", "Review the diff"};
}
inline const std::string commandJson = R"({"name":"review","description":"Review the diff"})";

// The tool input travels as a JSON string inside the document, so requestJson escapes its quotes.
inline PermissionRequest request() {
    return {"R1",
            "S1",
            "Titre",
            "call-2",
            "run",
            "execute",
            "Run tests",
            "make test",
            R"({"cmd":"make test"})",
            {{"allow", "Allow", "allow_once"}, {"deny", "Deny", "reject_once"}},
            at(1700000002)};
}
inline const std::string requestJson =
    R"({"id":"R1","sessionId":"S1","sessionTitle":"Titre","toolCallId":"call-2","toolName":"run",)"
    R"("toolKind":"execute","title":"Run tests","summary":"make test","rawInputJSON":"{\"cmd\":\"make test\"}",)"
    R"("options":[{"optionId":"allow","name":"Allow","kind":"allow_once"},)"
    R"({"optionId":"deny","name":"Deny","kind":"reject_once"}],"createdAt":"2023-11-14T22:13:22Z"})";

// The second timeline entry is toolEntry, which is why the conventions test finds the kind it
// edits at timeline[1]. lastError "boom" is the optional that test removes to show it may be
// absent.
inline SessionState session() {
    return {"S1",
            "Titre",
            "/home/me/code/app",
            "app",
            SessionRunStatus::awaitingApproval,
            "boom",
            {modelOption()},
            {command()},
            {1200, defaultContextSize},
            {userEntry(), toolEntry()},
            {request()},
            PermissionPolicyLevel::autoApproveEdits,
            SessionSource::desktopHistory,
            true,
            at(1700000000),
            at(1700000003)};
}
// Built by concatenation so each nested sample appears verbatim. For session() to match it,
// defaultContextSize must encode as the 1048576 written here.
inline const std::string sessionJson =
    R"({"id":"S1","title":"Titre","cwd":"/home/me/code/app","workspaceName":"app","status":"awaitingApproval",)"
    R"("lastError":"boom","configOptions":[)" +
    modelOptionJson + R"(],"availableCommands":[)" + commandJson +
    R"(],"usage":{"used":1200,"size":1048576},"timeline":[)" + userEntryJson + "," + toolEntryJson +
    R"(],"pendingPermissions":[)" + requestJson +
    R"(],"permissionLevel":"autoApproveEdits","source":"desktopHistory","historyLoaded":true,)"
    R"("createdAt":"2023-11-14T22:13:20Z","updatedAt":"2023-11-14T22:13:23Z"})";

inline ArtifactSummary artifact() {
    return {"S1", "plan.md", "Plan", at(1700000004), 2048};
}
inline const std::string artifactJson =
    R"({"sessionId":"S1","fileName":"plan.md","title":"Plan","modifiedAt":"2023-11-14T22:13:24Z","sizeBytes":2048})";

inline ArtifactDocument document() {
    return {"S1", "plan.md", "Plan", "# Plan\n", at(1700000004)};
}
inline const std::string documentJson =
    R"({"sessionId":"S1","fileName":"plan.md","title":"Plan","content":"# Plan\n",)"
    R"("modifiedAt":"2023-11-14T22:13:24Z"})";

// The one changed file is marked staged, the flag the standalone-decoding test turns into 1.
inline GitDiffSnapshot gitDiff() {
    return {"S1",        "/home/me/code/app", true,          "main", 1, 2, {{"src/a.cpp", "M", 3, 1, true}},
            "src/a.cpp", "@@ -1 +1 @@",       at(1700000005)};
}
inline const std::string gitDiffJson =
    R"({"sessionId":"S1","cwd":"/home/me/code/app","isGitRepo":true,"branch":"main","ahead":1,"behind":2,)"
    R"("files":[{"path":"src/a.cpp","status":"M","additions":3,"deletions":1,"staged":true}],)"
    R"("selectedFilePath":"src/a.cpp","unifiedDiff":"@@ -1 +1 @@","capturedAt":"2023-11-14T22:13:25Z"})";

inline GitActionResult gitResult() {
    return {"S1", "commit", true, "Commit créé"};
}
inline const std::string gitResultJson =
    R"({"sessionId":"S1","action":"commit","success":true,"message":"Commit créé"})";

// Each std::nullopt field is left out of previewJson, which lists highlightStartLine but no end
// line.
inline MacFilePreview preview() {
    return {"/home/me/a.txt", "a.txt",     "text/plain", false, "hello", std::nullopt, 5, 2,
            std::nullopt,     std::nullopt};
}
inline const std::string previewJson =
    R"({"path":"/home/me/a.txt","fileName":"a.txt","mimeType":"text/plain","isImage":false,)"
    R"("textContent":"hello","sizeBytes":5,"highlightStartLine":2})";

} // namespace oriel::protocol::samples
