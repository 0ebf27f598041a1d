/*
 * Lists the JSON members of each model record that companion messages carry. Every overload passes
 * each field with its label to `io`: ObjectWriter and SizeEstimator call it on a const record, and
 * ObjectReader calls it on a mutable one. Adding, renaming or removing a line here therefore
 * changes encoding, size estimate and decoding together. RecordRef admits only the record type
 * itself, with or without const, so each record picks exactly one overload, and a type lacking one
 * fails to compile where value_io.hpp treats it as a record.
 */
#pragma once

#include "protocol/model/artifact.hpp"
#include "protocol/model/config_option.hpp"
#include "protocol/model/context_usage.hpp"
#include "protocol/model/git_types.hpp"
#include "protocol/model/host_status.hpp"
#include "protocol/model/mac_file_preview.hpp"
#include "protocol/model/permission_option.hpp"
#include "protocol/model/permission_request.hpp"
#include "protocol/model/session_state.hpp"
#include "protocol/model/slash_command.hpp"
#include "protocol/model/timeline_entry.hpp"
#include "protocol/model/workspace_item.hpp"

#include <concepts>
#include <type_traits>

// The JSON form of each companion record, written once for both directions: `jsonFields` hands every
// field with its member name to `io`, which writes it (the record is const) or reads it.
namespace oriel::protocol {

// `S` is `T` or `const T`.
template <class S, class T>
concept RecordRef = std::same_as<std::remove_const_t<S>, T>;

// Members come out in call order; decoding finds them by label, so reordering changes the bytes
// but not what can be read.
template <class Io, RecordRef<HostStatus> S>
void jsonFields(Io& io, S& v) {
    io("hostName", v.hostName);
    io("engineVersion", v.engineVersion);
    io("tier", v.tier);
    io("lanHost", v.lanHost);
    io("tailscaleHost", v.tailscaleHost);
    io("port", v.port);
    io("workspacesRoot", v.workspacesRoot);
    io("agyInstalled", v.agyInstalled);
    io("defaultPermissionLevel", v.defaultPermissionLevel);
}

// A non-optional field missing from a document fails decoding with missingMember, so a new field
// that some senders omit needs std::optional.
template <class Io, RecordRef<WorkspaceItem> S>
void jsonFields(Io& io, S& v) {
    io("name", v.name);
    io("path", v.path);
    io("isGitRepo", v.isGitRepo);
    io("modifiedAt", v.modifiedAt);
}

// Labels go out through plainKey without escaping, so each must be plain ASCII with no quote,
// backslash or control character.
template <class Io, RecordRef<ConfigChoice> S>
void jsonFields(Io& io, S& v) {
    io("value", v.value);
    io("name", v.name);
    io("description", v.description);
}

template <class Io, RecordRef<ConfigOption> S>
void jsonFields(Io& io, S& v) {
    io("id", v.id);
    io("name", v.name);
    io("category", v.category);
    io("currentValue", v.currentValue);
    // A vector or nested record member recurses through writeValue and readValue into its
    // element's own overload, so nesting needs no extra code here.
    io("options", v.options);
}

template <class Io, RecordRef<SlashCommand> S>
void jsonFields(Io& io, S& v) {
    io("name", v.name);
    io("description", v.description);
}

template <class Io, RecordRef<ContextUsage> S>
void jsonFields(Io& io, S& v) {
    io("used", v.used);
    io("size", v.size);
}

// On read, each label is pushed onto the reader's path before its value is read, so a decoding
// error points at the member that failed.
template <class Io, RecordRef<TimelineEntry> S>
void jsonFields(Io& io, S& v) {
    io("id", v.id);
    io("kind", v.kind);
    io("text", v.text);
    io("timestamp", v.timestamp);
    io("toolCallId", v.toolCallId);
    io("toolName", v.toolName);
    io("toolKind", v.toolKind);
    io("toolTitle", v.toolTitle);
    io("toolStatus", v.toolStatus);
    io("toolArgsPreview", v.toolArgsPreview);
    io("toolOutputPreview", v.toolOutputPreview);
    io("hasImageAttachment", v.hasImageAttachment);
}

template <class Io, RecordRef<PermissionOption> S>
void jsonFields(Io& io, S& v) {
    io("optionId", v.optionId);
    io("name", v.name);
    io("kind", v.kind);
}

template <class Io, RecordRef<PermissionRequest> S>
void jsonFields(Io& io, S& v) {
    io("id", v.id);
    io("sessionId", v.sessionId);
    io("sessionTitle", v.sessionTitle);
    io("toolCallId", v.toolCallId);
    io("toolName", v.toolName);
    io("toolKind", v.toolKind);
    io("title", v.title);
    io("summary", v.summary);
    io("rawInputJSON", v.rawInputJSON);
    io("options", v.options);
    io("createdAt", v.createdAt);
}

// sizeEstimate walks these same fields, including whole nested collections, so encoding a session
// reserves its full text once.
template <class Io, RecordRef<SessionState> S>
void jsonFields(Io& io, S& v) {
    io("id", v.id);
    io("title", v.title);
    io("cwd", v.cwd);
    io("workspaceName", v.workspaceName);
    io("status", v.status);
    io("lastError", v.lastError);
    io("configOptions", v.configOptions);
    io("availableCommands", v.availableCommands);
    io("usage", v.usage);
    io("timeline", v.timeline);
    io("pendingPermissions", v.pendingPermissions);
    io("permissionLevel", v.permissionLevel);
    io("source", v.source);
    io("historyLoaded", v.historyLoaded);
    io("createdAt", v.createdAt);
    io("updatedAt", v.updatedAt);
}

template <class Io, RecordRef<ArtifactSummary> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("fileName", v.fileName);
    io("title", v.title);
    io("modifiedAt", v.modifiedAt);
    io("sizeBytes", v.sizeBytes);
}

// ArtifactDocument repeats several labels of ArtifactSummary, but as a distinct type it needs its
// own overload.
template <class Io, RecordRef<ArtifactDocument> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("fileName", v.fileName);
    io("title", v.title);
    io("content", v.content);
    io("modifiedAt", v.modifiedAt);
}

template <class Io, RecordRef<GitFileChange> S>
void jsonFields(Io& io, S& v) {
    io("path", v.path);
    io("status", v.status);
    io("additions", v.additions);
    io("deletions", v.deletions);
    io("staged", v.staged);
}

template <class Io, RecordRef<GitDiffSnapshot> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("cwd", v.cwd);
    io("isGitRepo", v.isGitRepo);
    io("branch", v.branch);
    io("ahead", v.ahead);
    io("behind", v.behind);
    io("files", v.files);
    io("selectedFilePath", v.selectedFilePath);
    io("unifiedDiff", v.unifiedDiff);
    io("capturedAt", v.capturedAt);
}

template <class Io, RecordRef<GitActionResult> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("action", v.action);
    io("success", v.success);
    io("message", v.message);
}

// A field added to the record but not listed here is neither written nor read, and keeps its
// default when a record is decoded.
template <class Io, RecordRef<MacFilePreview> S>
void jsonFields(Io& io, S& v) {
    io("path", v.path);
    io("fileName", v.fileName);
    io("mimeType", v.mimeType);
    io("isImage", v.isImage);
    io("textContent", v.textContent);
    io("base64Data", v.base64Data);
    io("sizeBytes", v.sizeBytes);
    io("highlightStartLine", v.highlightStartLine);
    io("highlightEndLine", v.highlightEndLine);
    io("errorMessage", v.errorMessage);
}

} // namespace oriel::protocol
