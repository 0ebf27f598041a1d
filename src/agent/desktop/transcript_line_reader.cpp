/*
 * Splits a file descriptor's bytes into lines using one growing buffer. `next` searches the unread
 * part for a line feed and hands out views into the buffer, calling `fill` to read more when none
 * is found. `fill` first slides the unfinished line to the front, so the buffer grows only when a
 * single line outgrows the free room.
 */
#include "agent/desktop/transcript_line_reader.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace oriel::agent {

TranscriptLineReader::TranscriptLineReader(int fd, std::size_t chunkSize)
    : fd_(fd)
    , chunkSize_(chunkSize == 0 ? 1 : chunkSize) {
    buffer_.resize(chunkSize_);
}

TranscriptLineReader::Status TranscriptLineReader::next() {
    for (;;) {
        if (failed_) {
            return Status::readFailed;
        }
        const char* data = buffer_.data();
        std::string_view piece;
        // The search starts at `scanFrom_`, not `begin_`, so bytes already searched before a
        // refill are not searched again.
        if (const void* found = std::memchr(data + scanFrom_, '\n', end_ - scanFrom_); found != nullptr) {
            const auto lineEnd = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            piece = std::string_view{data + begin_, lineEnd - begin_};
            begin_ = lineEnd + 1;
            scanFrom_ = begin_;
            // `bufferOffset_` adds the bytes already slid out of the buffer, so the count runs
            // from where reading started.
            endedBytes_ = bufferOffset_ + begin_;
            lineEnded_ = true;
        } else if (atEnd_) {
            if (begin_ == end_) {
                return Status::end;
            }
            piece = std::string_view{data + begin_, end_ - begin_};
            begin_ = end_;
            scanFrom_ = end_;
            lineEnded_ = false;
        } else {
            scanFrom_ = end_;
            fill();
            continue;
        }
        // Empty pieces come from consecutive line feeds or a leading one; they are skipped rather
        // than returned.
        if (piece.empty()) {
            continue;
        }
        line_ = piece;
        return Status::line;
    }
}

void TranscriptLineReader::fill() {
    // Keep the unfinished line at the front, and make room for at least a quarter chunk after it.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        scanFrom_ -= begin_;
        bufferOffset_ += begin_;
        begin_ = 0;
    }
    // With a chunk of 4096, the buffer doubles when fewer than 1025 bytes are free after the kept
    // partial line.
    if (buffer_.size() - end_ < chunkSize_ / 4 + 1) {
        buffer_.resize(buffer_.size() * 2);
    }
    for (;;) {
        const ssize_t count = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (count > 0) {
            end_ += static_cast<std::size_t>(count);
            return;
        }
        if (count == 0) {
            atEnd_ = true;
            return;
        }
        if (errno != EINTR) {
            failed_ = true;
            return;
        }
    }
}

} // namespace oriel::agent
