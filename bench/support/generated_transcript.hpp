#pragma once

// A desktop transcript in the IDE's shape, generated for the benchmarks: user requests, assistant
// records with thinking and tool calls, large tool outputs and replies.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace oriel::bench {

constexpr std::size_t targetBytes = 50 * 1000 * 1000;
constexpr const char* conversationId = "0f7c2a9e-bench";

inline std::string jsonText(std::mt19937& random, std::size_t length) {
    static const char* const words[] = {"the",       "config", "loader",   "reads", "é",
                                        "tests",     "📱",      "build",    "\\n",   "value",
                                        "\\\"x\\\"", "日本語", "function", "return"};
    std::string text;
    while (text.size() < length) {
        text += words[random() % std::size(words)];
        text += ' ';
    }
    return text;
}

// One record in the IDE's shape, by step: user requests, assistant records with thinking, tool calls
// and replies, and large tool-output records that give no entry.
inline std::string transcriptLine(std::mt19937& random, std::int64_t step) {
    std::string line;
    const std::string created = R"("created_at":"2025-05-14T09:)" + std::to_string(10 + step % 50) + ":" +
                                std::to_string(10 + step % 49) + R"(.123456Z")";
    switch (step % 4) {
    case 0:
        line = R"({"step_index":)" + std::to_string(step) +
               R"(,"type":"USER_INPUT","source":"USER_EXPLICIT","status":"DONE",)" + created +
               R"(,"content":"<ADDITIONAL_METADATA>)" + jsonText(random, 300) +
               R"(</ADDITIONAL_METADATA>\n<USER_REQUEST>\n)" + jsonText(random, 200) +
               R"(\n</USER_REQUEST>"})";
        break;
    case 1:
        line = R"({"step_index":)" + std::to_string(step) + R"(,"type":"PLANNER_RESPONSE","status":"DONE",)" +
               created + R"(,"thinking":")" + jsonText(random, 1500) +
               R"(","tool_calls":[{"name":"run_command","args":{"CommandLine":")" + jsonText(random, 150) +
               R"(","Cwd":"/home/me/app","SafeToAutoRun":true}},{"name":"view_file","args":{"AbsolutePath":)"
               R"("/home/me/app/src/config_loader.cpp","StartLine":1,"EndLine":200,"toolSummary":"Reading )"
               R"(config_loader.cpp"}}],"input_tokens":)" +
               std::to_string(100000 + step) + R"(,"output_tokens":420})";
        break;
    case 2:
        line = R"({"step_index":)" + std::to_string(step) + R"(,"type":"VIEW_FILE","status":"DONE",)" +
               created + R"(,"output":")" + jsonText(random, 12000) + R"("})";
        break;
    default:
        line = R"({"step_index":)" + std::to_string(step) + R"(,"type":"PLANNER_RESPONSE","status":"DONE",)" +
               created + R"(,"content":"> 📱 )" + jsonText(random, 60) + R"(\n)" + jsonText(random, 2500) +
               R"(","input_tokens":)" + std::to_string(100400 + step) + R"(,"output_tokens":900})";
        break;
    }
    line += '\n';
    return line;
}

// Assistant records and replies, from a seed of their own, until they reach `bytes`: what a conversation
// appends to its transcript between two passes of the watcher.
inline std::string appendedRecords(std::size_t bytes) {
    std::mt19937 random(7);
    std::string appended;
    for (std::int64_t step = 1; appended.size() < bytes; step += 2) {
        appended += transcriptLine(random, step);
    }
    return appended;
}

inline std::filesystem::path transcriptPath(const std::filesystem::path& home, std::string_view id) {
    return home / ".gemini/antigravity/brain" / id / ".system_generated/logs/transcript.jsonl";
}

// Writes a transcript of about `targetBytes`.
inline std::filesystem::path writeTranscript(const std::filesystem::path& home) {
    const auto path = transcriptPath(home, conversationId);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937 random(42);
    std::size_t written = 0;
    for (std::int64_t step = 0; written < targetBytes; ++step) {
        const std::string line = transcriptLine(random, step);
        out << line;
        written += line.size();
    }
    out.close();
    return path;
}

} // namespace oriel::bench
