/*
 * Gives treeArena its chain of blocks, which is refilled from the front after a clear and freed
 * whole with the arena.
 */
#include "ombrel/syntax_arena.hpp"

#include <algorithm>

namespace ombrel {

namespace {
constexpr std::size_t firstBlock = 2048, maxBlock = 64 * 1024;
constexpr std::size_t headerSize = 32; // keeps the block's memory aligned past its header
} // namespace

void* treeArena::grow(std::size_t n, std::size_t align) {
    // Counting align and the header means the closing carve cannot come back here: 100000 bytes
    // aligned to 8 need 100040.
    const std::size_t need = n + align + headerSize;
    block* b = block_ ? block_->next : first_;
    if (!b || b->size < need) {
        std::size_t size = block_ ? std::min(block_->size * 2, maxBlock) : firstBlock;
        size = std::max(size, need);
        auto* fresh = static_cast<block*>(::operator new(size));
        fresh->size = size;
        if (block_) {
            // A next block that was too small stays in the chain behind the new one.
            fresh->next = block_->next;
            block_->next = fresh;
        } else {
            fresh->next = first_;
            first_ = fresh;
        }
        b = fresh;
    }
    block_ = b;
    cur_ = reinterpret_cast<char*>(b) + headerSize;
    end_ = reinterpret_cast<char*>(b) + b->size;
    return carve(n, align);
}

void treeArena::clear() noexcept {
    // With block_ null, the next grow starts over at first_.
    block_ = nullptr;
    cur_ = end_ = nullptr;
    kept_.clear();
}

treeArena::~treeArena() {
    for (block* b = first_; b;) {
        block* next = b->next;
        ::operator delete(b);
        b = next;
    }
}

} // namespace ombrel
