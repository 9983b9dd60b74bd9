// A per-thread reusable block for copy loops.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace fendral {

// A 64 KiB block for one run of a copy loop. Never zero-filled, and kept per thread between runs:
// the shell's stage workers run many short utilities one after another.
class IOBlock {
  public:
    static constexpr size_t blockSize = 65536;
    IOBlock() : p_(take()) {}
    ~IOBlock() { give(std::move(p_)); }
    IOBlock(const IOBlock&) = delete;
    IOBlock& operator=(const IOBlock&) = delete;

    char* data() { return p_.get(); }
    size_t size() const { return blockSize; }
    operator std::span<char>() { return {p_.get(), blockSize}; }

  private:
    using block = std::unique_ptr<char[]>;
    // A few spares: enough for the blocks nested runs hold at once.
    static std::vector<block>& spares() {
        thread_local std::vector<block> s;
        return s;
    }
    static block take() {
        auto& s = spares();
        if (s.empty()) return std::make_unique_for_overwrite<char[]>(blockSize);
        block b = std::move(s.back());
        s.pop_back();
        return b;
    }
    static void give(block b) {
        auto& s = spares();
        if (s.size() < 4) s.push_back(std::move(b));
    }
    block p_;
};

} // namespace fendral
