// Memory for the records of one parse and for their lists. Records are still reached through
// shared_ptr, but their control blocks, bodies and lists are carved out of large blocks instead
// of being allocated one by one; the blocks go when the parser has let go of them and the last
// record made from them is gone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ombrel {

class treeArena {
  public:
    static treeArena* create();

    // Memory for a record, which gives it back through release().
    void* allocate(std::size_t n, std::size_t align) {
        ++made_;
        return carve(n, align);
    }
    // Memory that belongs to a record (the storage of its lists) and goes with the arena.
    void* carve(std::size_t n, std::size_t align) {
        std::uintptr_t p = (std::uintptr_t(cur_) + align - 1) & ~std::uintptr_t(align - 1);
        if (p + n > std::uintptr_t(end_)) return grow(n, align);
        cur_ = reinterpret_cast<char*>(p + n);
        return reinterpret_cast<void*>(p);
    }
    // A copy of s in the arena's memory.
    std::string_view text(std::string_view s) {
        if (s.empty()) return {};
        char* p = static_cast<char*>(carve(s.size(), 1));
        std::memcpy(p, s.data(), s.size());
        return {p, s.size()};
    }
    // Keeps o (a source that records view) as long as the arena.
    void keep(std::shared_ptr<const void> o) { kept_.push_back(std::move(o)); }
    // A record made from this arena is gone (any thread).
    void release() noexcept {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
    }
    // The parser lets go. When no record is left the arena is freed, or with keep emptied for
    // reuse and true returned; otherwise it is freed with its last record.
    bool unhold(bool keep) noexcept;

  private:
    struct block {
        block* next;
        std::size_t size;
    };
    // While held, refs_ is held - (records freed); records made are counted apart in made_ (only
    // the parsing thread touches it), so making a record costs no atomic operation.
    static constexpr std::int64_t held = std::int64_t(1) << 60;

    treeArena() = default;
    void* grow(std::size_t n, std::size_t align);
    void destroy() noexcept;

    std::atomic<std::int64_t> refs_{held};
    std::int64_t made_ = 0;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    block* first_ = nullptr;
    block* block_ = nullptr; // the block cur_ points into
    std::vector<std::shared_ptr<const void>> kept_;
};

// The allocator that allocate_shared uses for records of an arena.
template <class T> struct arenaAlloc {
    using value_type = T;
    treeArena* a;
    explicit arenaAlloc(treeArena* a) noexcept : a(a) {}
    template <class U> arenaAlloc(const arenaAlloc<U>& o) noexcept : a(o.a) {}
    T* allocate(std::size_t n) { return static_cast<T*>(a->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) noexcept { a->release(); }
    template <class U> bool operator==(const arenaAlloc<U>& o) const noexcept { return a == o.a; }
};

// The allocator of the records' lists: from the arena of the parse that made them (never freed
// one by one), or from the heap for lists made elsewhere and for every copy.
template <class T> struct treeAlloc {
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;
    treeArena* arena = nullptr;
    treeAlloc() noexcept = default;
    explicit treeAlloc(treeArena* a) noexcept : arena(a) {}
    template <class U> treeAlloc(const treeAlloc<U>& o) noexcept : arena(o.arena) {}
    T* allocate(std::size_t n) {
        if (arena) return static_cast<T*>(arena->carve(n * sizeof(T), alignof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (!arena) std::allocator<T>().deallocate(p, n);
    }
    treeAlloc select_on_container_copy_construction() const noexcept { return treeAlloc(); }
    template <class U> bool operator==(const treeAlloc<U>& o) const noexcept {
        return arena == o.arena;
    }
};

// The lists of the syntax tree's records.
struct word;
struct wordPart;
struct command;
template <class T> using treeVec = std::vector<T, treeAlloc<T>>;
using partList = treeVec<std::shared_ptr<const wordPart>>;
using wordList = treeVec<std::shared_ptr<const word>>;
using commandList = treeVec<std::shared_ptr<const command>>;

// A lexer's hold on its arena: owned (made lazily, let go on destruction or renew), or borrowed
// from an enclosing lexer that outlives it.
class arenaHold {
  public:
    arenaHold() = default;
    arenaHold(arenaHold&& o) noexcept
        : a_(std::exchange(o.a_, nullptr)), own_(o.own_), source_(std::move(o.source_)) {}
    arenaHold& operator=(arenaHold&& o) noexcept {
        if (this != &o) {
            drop();
            a_ = std::exchange(o.a_, nullptr);
            own_ = o.own_;
            source_ = std::move(o.source_);
        }
        return *this;
    }
    ~arenaHold() { drop(); }

    treeArena* get() { return a_ ? a_ : fresh(); }
    void borrow(arenaHold& outer) {
        drop();
        a_ = outer.get();
        own_ = false;
        if (source_) a_->keep(source_);
    }
    // The text that records made here view; every arena used keeps it.
    void source(std::shared_ptr<const void> s) {
        source_ = std::move(s);
        if (a_ && source_) a_->keep(source_);
    }
    // Records made from now on go to a fresh arena; the current one is reused when nothing made
    // from it is alive any more.
    void renew() {
        if (!a_ || !own_) return;
        if (!a_->unhold(true))
            a_ = nullptr;
        else if (source_)
            a_->keep(source_);
    }
    template <class T, class... A> std::shared_ptr<T> make(A&&... args) {
        return std::allocate_shared<T>(arenaAlloc<T>(get()), std::forward<A>(args)...);
    }
    template <class T> treeAlloc<T> lists() { return treeAlloc<T>(get()); }

  private:
    [[gnu::noinline]] treeArena* fresh() {
        a_ = treeArena::create();
        own_ = true;
        if (source_) a_->keep(source_);
        return a_;
    }
    void drop() noexcept {
        if (a_ && own_) a_->unhold(false);
        a_ = nullptr;
    }
    treeArena* a_ = nullptr;
    bool own_ = false;
    std::shared_ptr<const void> source_;
};

} // namespace ombrel
