/*
 * Defines the requests a companion sends to the bridge as a variant of kind structs. When
 * writeMessage writes a message, the active struct's static `name` becomes the envelope key;
 * readMessage matches that name against the keys of an incoming object. Each struct's fields are
 * visited by the matching jsonFields overload in message_fields.hpp. Adding a kind means adding it
 * to Kind and giving it an overload; the codec builds its name and reader tables from the
 * variant's alternatives in order.
 */
#pragma once

#include "protocol/model/permission_policy_level.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace oriel::protocol {

// Every request the companion sends to the bridge: one kind with its labelled values. Each kind
// struct's fields carry the labels of its JSON form, and `name` is the kind's name.
struct ClientMessage {
    // Encodes as {"requestSnapshot":{}}; on read, its value must still be an object, whose members
    // are ignored.
    struct RequestSnapshot {
        static constexpr std::string_view name = "requestSnapshot";
    };
    struct LoadSession {
        static constexpr std::string_view name = "loadSession";
        std::string sessionId;
    };
    struct CreateSession {
        static constexpr std::string_view name = "createSession";
        std::string cwd;
        std::optional<std::string> model;
        std::optional<std::string> thoughtLevel;
        std::optional<std::string> mode;
        // The default applies only to messages built in code, because decoding requires isCloud to
        // be present.
        bool isCloud = false;
    };
    struct SendPrompt {
        static constexpr std::string_view name = "sendPrompt";
        std::string sessionId;
        std::string text;
        std::optional<std::string> imageBase64;
        std::optional<std::string> imageMimeType;
    };
    struct CancelTurn {
        static constexpr std::string_view name = "cancelTurn";
        std::string sessionId;
    };
    struct RespondPermission {
        static constexpr std::string_view name = "respondPermission";
        std::string requestId;
        std::string sessionId;
        std::string optionId;
        std::optional<std::string> note;
    };
    // Without a session id: the bridge's default level.
    struct SetPermissionLevel {
        static constexpr std::string_view name = "setPermissionLevel";
        std::optional<std::string> sessionId;
        // As with isCloud, decoding demands level, so this default never fills a missing member.
        PermissionPolicyLevel level = PermissionPolicyLevel::askEveryTime;
    };
    struct SetConfigOption {
        static constexpr std::string_view name = "setConfigOption";
        std::string sessionId;
        std::string configId;
        std::string value;
    };
    struct CloseSession {
        static constexpr std::string_view name = "closeSession";
        std::string sessionId;
    };
    struct RefreshWorkspaces {
        static constexpr std::string_view name = "refreshWorkspaces";
    };
    // Without a session id: the artifacts of all sessions.
    struct RefreshArtifacts {
        static constexpr std::string_view name = "refreshArtifacts";
        std::optional<std::string> sessionId;
    };
    struct ReadArtifact {
        static constexpr std::string_view name = "readArtifact";
        std::string sessionId;
        std::string fileName;
    };
    struct ReadFile {
        static constexpr std::string_view name = "readFile";
        std::string path;
        // Left out of the JSON when unset; null reads back as unset.
        std::optional<std::int64_t> startLine;
        std::optional<std::int64_t> endLine;
    };
    struct RequestGitDiff {
        static constexpr std::string_view name = "requestGitDiff";
        std::string sessionId;
        std::optional<std::string> filePath;
    };
    struct GitRevertFile {
        static constexpr std::string_view name = "gitRevertFile";
        std::string sessionId;
        std::string filePath;
    };
    struct GitCommit {
        static constexpr std::string_view name = "gitCommit";
        std::string sessionId;
        std::string message;
        bool push = false;
    };
    struct Ping {
        static constexpr std::string_view name = "ping";
    };

    using Kind =
        std::variant<RequestSnapshot, LoadSession, CreateSession, SendPrompt, CancelTurn, RespondPermission,
                     SetPermissionLevel, SetConfigOption, CloseSession, RefreshWorkspaces, RefreshArtifacts,
                     ReadArtifact, ReadFile, RequestGitDiff, GitRevertFile, GitCommit, Ping>;

    // The constraint keeps this template from taking a ClientMessage argument, so copying and
    // moving use the implicit constructors.
    template <class K>
    requires std::is_constructible_v<Kind, K&&>
    ClientMessage(K&& value) // implicit: a message is built from its kind
        : kind(std::forward<K>(value)) {}

    // As the converting constructor is the only one declared, ClientMessage has no default
    // constructor; readKind builds it from a finished kind instead.
    Kind kind;

    // The kind's name, as in the JSON form ("sendPrompt"), for logs.
    std::string_view kindName() const;
};

} // namespace oriel::protocol
