#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/json/memory_resource.hpp>

namespace oriel::agent {

// Bump allocation for the values of one line. `rewind` makes all of its memory free again but keeps
// the blocks, so the next line of a similar size allocates nothing; deallocation does nothing.
// (The library's monotonic resource frees its blocks on release and doubles the size of each new
// block for ever, which a long file of large lines would drive out of bounds.)
class LineArena final : public boost::json::memory_resource {
public:
    explicit LineArena(std::size_t firstBlockSize = 64 * 1024);

    void rewind() noexcept;

    // Bytes held in blocks, used or not.

private:
    struct Block {
        std::unique_ptr<std::byte[]> data;
        std::size_t size = 0;
    };

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const boost::json::memory_resource& other) const noexcept override {
        return this == &other;
    }

    std::vector<Block> blocks_;
    std::size_t current_ = 0; // the block being filled
    std::size_t used_ = 0;    // bytes used in it
    std::size_t capacity_ = 0;
};

} // namespace oriel::agent

template <>
struct boost::json::is_deallocate_trivial<oriel::agent::LineArena> : std::true_type {};
