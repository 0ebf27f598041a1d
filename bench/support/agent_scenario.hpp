#pragma once

// Pieces of the fake agent's scenarios that the benchmarks share: an answer's chunk as the agent writes
// it, and a prompt answered with many of them.

#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace oriel::bench {

// One "agent_message_chunk" notification that adds `text` to the session's answer.
inline boost::json::object answerChunk(std::string_view sessionId, std::string_view text) {
    return {
        {"jsonrpc", "2.0"},
        {"method", "session/update"},
        {"params",
         {{"sessionId", sessionId},
          {"update",
           {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}}}};
}

// The actions that answer a prompt: `count` copies of `message` written at once, then the turn's end.
inline boost::json::array promptStreams(int count, const boost::json::object& message) {
    return {boost::json::object{{"repeat", {{"count", count}, {"message", message}}}},
            boost::json::object{{"respond", {{"stopReason", "end_turn"}}}}};
}

} // namespace oriel::bench
