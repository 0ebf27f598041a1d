/*
 * Serves JSON allocations by bumping an offset through a list of byte blocks. `do_allocate` aligns
 * the offset in the current block, moves on to the next block when the request does not fit, and
 * adds a block when none is left. `rewind` only resets that cursor, so the same blocks are
 * refilled for the next line.
 */
#include "agent/desktop/line_arena.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <new>

namespace oriel::agent {

LineArena::LineArena(std::size_t firstBlockSize) {
    // Sizes below 1024 are raised to it, so even a request for zero bytes gets a usable first
    // block.
    const std::size_t size = std::max<std::size_t>(firstBlockSize, 1024);
    blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(size), size});
    capacity_ = size;
}

void LineArena::rewind() noexcept {
    current_ = 0;
    used_ = 0;
}

void* LineArena::do_allocate(std::size_t bytes, std::size_t alignment) {
    for (;;) {
        Block& block = blocks_[current_];
        const auto base = reinterpret_cast<std::uintptr_t>(block.data.get());
        // Rounds the absolute address up to the alignment, assumed a power of two, then turns it
        // back into an offset; for example, base 0x1001, used 2 and alignment 8 give (0x1003 + 7)
        // & ~7 = 0x1008, so start is 7.
        const std::size_t start = ((base + used_ + alignment - 1) & ~(std::uintptr_t{alignment} - 1)) - base;
        if (start <= block.size && bytes <= block.size - start) {
            used_ = start + bytes;
            return block.data.get() + start;
        }
        if (current_ + 1 == blocks_.size()) {
            // Grow with the arena, so that the number of blocks stays logarithmic in the largest line.
            constexpr std::size_t largest = (std::numeric_limits<std::size_t>::max() >> 1) + 1;
            if (bytes > largest - alignment) {
                throw std::bad_alloc{};
            }
            // A new block is at least the whole arena so far, rounded up to a power of two. For
            // example, capacity 65536 and a 100-byte request add a 65536-byte block and double the
            // capacity.
            const std::size_t size = std::bit_ceil(std::max(capacity_, bytes + alignment));
            blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(size), size});
            capacity_ += size;
        }
        ++current_;
        used_ = 0;
    }
}

} // namespace oriel::agent
