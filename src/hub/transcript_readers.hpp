#pragma once

#include "agent/desktop/transcript_follower.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace oriel::hub {

// The readers of the desktop conversations' transcripts. Reading runs on worker threads, one reading
// of a conversation at a time, each going on from where the last one stopped, so that a growing
// transcript costs what was appended.
class TranscriptReaders {
public:
    class Reader {
    public:
        explicit Reader(std::string conversationId)
            : follower_(std::move(conversationId)) {}

        // The conversation as its transcript holds it now; nothing when it cannot be read.
        std::optional<agent::DesktopTranscriptParser::ParsedTranscript> read() {
            const std::lock_guard lock(mutex_);
            return follower_.update();
        }

    private:
        std::mutex mutex_;
        agent::TranscriptFollower follower_;
    };

    // The reader of a conversation, made at its first use. Called on the hub's strand.
    std::shared_ptr<Reader> reader(const std::string& conversationId) {
        auto& reader = readers_[conversationId];
        if (!reader) {
            reader = std::make_shared<Reader>(conversationId);
        }
        return reader;
    }

    void forget(const std::string& conversationId) { readers_.erase(conversationId); }

private:
    std::unordered_map<std::string, std::shared_ptr<Reader>> readers_;
};

} // namespace oriel::hub
