/*
 * Lists, for every client and server message kind, the labelled fields that the generic codec in
 * value_io.hpp visits. Each overload hands each field with its JSON label to `io`, with the kind
 * struct const when writing or estimating size and mutable when reading, so one list serves
 * ObjectWriter, SizeEstimator and ObjectReader alike. The order of the calls fixes the order of
 * members in written JSON, while reading looks each label up by name. Kinds with identical labels
 * share one overload through a disjunction of RecordRef constraints.
 */
#pragma once

#include "protocol/codec/model_fields.hpp"
#include "protocol/messages/client_message.hpp"
#include "protocol/messages/server_message.hpp"

// The labels of every message kind, in label order, for both directions (see model_fields.hpp). A
// kind's single unlabelled value goes under "_0"; a kind without values has no labels.
namespace oriel::protocol {

// Client messages.

template <class Io, class S>
requires RecordRef<S, ClientMessage::RequestSnapshot> || RecordRef<S, ClientMessage::RefreshWorkspaces> ||
    RecordRef<S, ClientMessage::Ping>
void jsonFields(Io&, S&) {}

// A kind must satisfy only one overload's constraints; if two disjunctions both admitted it,
// neither would subsume the other and the call would be ambiguous.
template <class Io, class S>
requires RecordRef<S, ClientMessage::LoadSession> || RecordRef<S, ClientMessage::CancelTurn> ||
    RecordRef<S, ClientMessage::CloseSession> || RecordRef<S, ClientMessage::RefreshArtifacts>
void jsonFields(Io& io, S& v) {
    // sessionId is a plain string in three of these kinds but optional in RefreshArtifacts;
    // because `io` is a template, the optional is left out when empty and reset when absent or
    // null.
    io("sessionId", v.sessionId);
}

// The three optional strings are omitted when unset; isCloud is a plain bool, so it is always
// written and a document without it fails with missingMember.
template <class Io, RecordRef<ClientMessage::CreateSession> S>
void jsonFields(Io& io, S& v) {
    io("cwd", v.cwd);
    io("model", v.model);
    io("thoughtLevel", v.thoughtLevel);
    io("mode", v.mode);
    io("isCloud", v.isCloud);
}

template <class Io, RecordRef<ClientMessage::SendPrompt> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("text", v.text);
    // The image fields are optional, so a text-only prompt carries neither of them.
    io("imageBase64", v.imageBase64);
    io("imageMimeType", v.imageMimeType);
}

template <class Io, RecordRef<ClientMessage::RespondPermission> S>
void jsonFields(Io& io, S& v) {
    io("requestId", v.requestId);
    io("sessionId", v.sessionId);
    io("optionId", v.optionId);
    io("note", v.note);
}

template <class Io, RecordRef<ClientMessage::SetPermissionLevel> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    // level is written as its enum's raw case name, and reading rejects any other text with a list
    // of the valid names.
    io("level", v.level);
}

template <class Io, RecordRef<ClientMessage::SetConfigOption> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("configId", v.configId);
    io("value", v.value);
}

template <class Io, RecordRef<ClientMessage::ReadArtifact> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("fileName", v.fileName);
}

template <class Io, RecordRef<ClientMessage::ReadFile> S>
void jsonFields(Io& io, S& v) {
    io("path", v.path);
    io("startLine", v.startLine);
    io("endLine", v.endLine);
}

template <class Io, class S>
requires RecordRef<S, ClientMessage::RequestGitDiff> || RecordRef<S, ClientMessage::GitRevertFile>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    // filePath is optional for RequestGitDiff and required for GitRevertFile; the templated `io`
    // handles each form.
    io("filePath", v.filePath);
}

template <class Io, RecordRef<ClientMessage::GitCommit> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("message", v.message);
    // push is required on read even though the struct gives it a default.
    io("push", v.push);
}

// Server messages.

template <class Io, RecordRef<ServerMessage::Snapshot> S>
void jsonFields(Io& io, S& v) {
    io("host", v.host);
    io("workspaces", v.workspaces);
    io("sessions", v.sessions);
    io("artifacts", v.artifacts);
}

template <class Io, RecordRef<ServerMessage::SessionUpserted> S>
void jsonFields(Io& io, S& v) {
    // The JSON is therefore two objects deep: the envelope key, then an object whose only member
    // holds the session record.
    io("_0", v.session);
}

template <class Io, RecordRef<ServerMessage::SessionRemoved> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
}

template <class Io, class S>
requires RecordRef<S, ServerMessage::TimelineAppended> || RecordRef<S, ServerMessage::TimelineUpdated>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    // Both timeline kinds carry the same two members, so one overload serves both.
    io("entry", v.entry);
}

template <class Io, RecordRef<ServerMessage::TimelineDelta> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("entryId", v.entryId);
    io("delta", v.delta);
}

template <class Io, RecordRef<ServerMessage::PermissionRequested> S>
void jsonFields(Io& io, S& v) {
    io("_0", v.request);
}

template <class Io, RecordRef<ServerMessage::PermissionResolved> S>
void jsonFields(Io& io, S& v) {
    io("requestId", v.requestId);
    io("sessionId", v.sessionId);
    io("optionId", v.optionId);
}

template <class Io, RecordRef<ServerMessage::PermissionLevelChanged> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("level", v.level);
}

template <class Io, RecordRef<ServerMessage::UsageUpdated> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("usage", v.usage);
}

template <class Io, RecordRef<ServerMessage::StatusChanged> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("status", v.status);
    io("error", v.error);
}

template <class Io, RecordRef<ServerMessage::TitleChanged> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("title", v.title);
}

template <class Io, RecordRef<ServerMessage::ConfigUpdated> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("configOptions", v.configOptions);
}

template <class Io, RecordRef<ServerMessage::CommandsUpdated> S>
void jsonFields(Io& io, S& v) {
    io("sessionId", v.sessionId);
    io("commands", v.commands);
}

template <class Io, RecordRef<ServerMessage::WorkspacesUpdated> S>
void jsonFields(Io& io, S& v) {
    io("_0", v.workspaces);
}

template <class Io, RecordRef<ServerMessage::ArtifactsUpdated> S>
void jsonFields(Io& io, S& v) {
    io("_0", v.artifacts);
}

template <class Io, RecordRef<ServerMessage::ArtifactLoaded> S>
void jsonFields(Io& io, S& v) {
    io("_0", v.document);
}

template <class Io, RecordRef<ServerMessage::FileContent> S>
void jsonFields(Io& io, S& v) {
    io("_0", v.preview);
}

template <class Io, RecordRef<ServerMessage::GitDiffLoaded> S>
void jsonFields(Io& io, S& v) {
    io("_0", v.snapshot);
}

template <class Io, RecordRef<ServerMessage::GitActionCompleted> S>
void jsonFields(Io& io, S& v) {
    io("_0", v.result);
}

template <class Io, RecordRef<ServerMessage::Error> S>
void jsonFields(Io& io, S& v) {
    io("message", v.message);
}

// Even with nothing to visit, reading still requires the kind's value to be a JSON object.
template <class Io, RecordRef<ServerMessage::Pong> S>
void jsonFields(Io&, S&) {}

} // namespace oriel::protocol
