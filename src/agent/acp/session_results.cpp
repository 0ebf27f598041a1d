/*
 * Reads the agent's replies to session operations into the bridge's types. Each function looks up
 * members one by one and puts in a default for anything missing or of the wrong type, so a partial
 * reply never fails to parse. resultObject lets callers treat a result that is not an object as an
 * empty object. promptContentBlocks works the other way and builds the content array of an
 * outgoing prompt.
 */
#include "agent/acp/session_results.hpp"

#include "platform/iso_date.hpp"
#include "platform/json_text.hpp"
#include "protocol/model/context_usage.hpp"

namespace oriel::agent {

const boost::json::object& resultObject(const boost::json::value& result) {
    // The function returns a reference to a static empty object, so the reference stays valid for
    // any input.
    static const boost::json::object empty;
    const auto* object = result.if_object();
    return object ? *object : empty;
}

std::optional<ACPListedSession> parseListedSession(const boost::json::object& element,
                                                   platform::Timestamp listedAt) {
    const auto sessionId = platform::stringMember(element, "sessionId");
    if (!sessionId) {
        return std::nullopt;
    }
    ACPListedSession session;
    session.sessionId = *sessionId;
    const auto title = platform::stringMember(element, "title");
    // An absent or empty title becomes "Conversation", and a missing cwd becomes "/".
    session.title = title && !title->empty() ? std::string{*title} : std::string{"Conversation"};
    session.cwd = platform::stringMember(element, "cwd").value_or("/");
    // listedAt is set first and is replaced only when "updatedAt" is a string that parses as RFC
    // 3339, so a date such as "yesterday" keeps the listing time.
    session.updatedAt = listedAt;
    if (auto text = platform::stringMember(element, "updatedAt")) {
        if (auto date = platform::parseRfc3339(*text)) {
            session.updatedAt = *date;
        }
    }
    return session;
}

std::vector<ACPListedSession> parseSessionList(const boost::json::value& result,
                                               platform::Timestamp listedAt) {
    std::vector<ACPListedSession> sessions;
    if (const auto* elements = platform::arrayOfObjects(resultObject(result), "sessions")) {
        for (const auto& element : *elements) {
            // Elements without a string "sessionId" are skipped, and the rest keep the agent's
            // order.
            if (auto session = parseListedSession(element.get_object(), listedAt)) {
                sessions.push_back(std::move(*session));
            }
        }
    }
    return sessions;
}

std::string sessionTier(const boost::json::object& result) {
    const auto* meta = platform::objectMember(result, "_meta");
    const auto* antigravity = meta ? platform::objectMember(*meta, "antigravity") : nullptr;
    // Any level of the chain may be missing, and a gap at any level gives an empty name.
    const auto* tier = antigravity ? platform::objectMember(*antigravity, "tier") : nullptr;
    return tier ? platform::stringOr(*tier, "name", "") : std::string{};
}

ACPPromptResult parsePromptResult(const boost::json::value& result) {
    const auto& object = resultObject(result);
    ACPPromptResult prompt;
    prompt.stopReason = platform::stringOr(object, "stopReason", "end_turn");
    if (const auto* usage = platform::objectMember(object, "usage")) {
        if (const auto* total = usage->if_contains("totalTokens")) {
            // Usage is set only when "totalTokens" reads as a 64-bit integer; the context size is
            // always the default, since this reply carries none.
            if (auto used = platform::numberAsInt64(*total)) {
                prompt.usage = protocol::ContextUsage{*used, protocol::defaultContextSize};
            }
        }
    }
    return prompt;
}

boost::json::array promptContentBlocks(std::string_view text, const std::optional<std::string>& imageBase64,
                                       const std::optional<std::string>& imageMimeType) {
    boost::json::array blocks;
    if (!text.empty()) {
        blocks.push_back(boost::json::object{{"type", "text"}, {"text", text}});
    }
    if (imageBase64 && !imageBase64->empty()) {
        // An image without a MIME type is sent as "image/jpeg".
        blocks.push_back(boost::json::object{
            {"type", "image"}, {"data", *imageBase64}, {"mimeType", imageMimeType.value_or("image/jpeg")}});
    }
    // A prompt with no text and no image still sends one empty text block, so the content array is
    // never empty.
    if (blocks.empty()) {
        blocks.push_back(boost::json::object{{"type", "text"}, {"text", ""}});
    }
    return blocks;
}

} // namespace oriel::agent
