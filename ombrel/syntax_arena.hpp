// Memory for the records of one parse and for their lists and texts.
//
// A parse makes its records, their lists and the texts they view in one arena, and links them
// with references that own nothing (shared_ptrs without a control block). The tree as a whole is
// owned through the arena: whoever keeps a record past the parse holds a reference that shares
// the arena's ownership (keepTree), and the arena goes, records and all, with the last of those.
// Records made in an arena are never destroyed one by one, so they hold nothing that needs it:
// their texts view the source or arena memory, their lists live in the arena, and their links
// point into the same arena.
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

class treeArena : public std::enable_shared_from_this<treeArena> {
  public:
    treeArena() = default;
    treeArena(const treeArena&) = delete;
    treeArena& operator=(const treeArena&) = delete;
    ~treeArena();

    template <class T, class... A> T* make(A&&... args) {
        return ::new (carve(sizeof(T), alignof(T))) T(std::forward<A>(args)...);
    }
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
    // Forgets everything made so far, keeping the memory for what comes next. Only for an arena
    // that nobody else holds.
    void clear() noexcept;

  private:
    struct block {
        block* next;
        std::size_t size;
    };
    void* grow(std::size_t n, std::size_t align);

    char* cur_ = nullptr;
    char* end_ = nullptr;
    block* first_ = nullptr;
    block* block_ = nullptr; // the block cur_ points into
    std::vector<std::shared_ptr<const void>> kept_;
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

// A reference to a record that shares the ownership of its whole tree: the link itself when it
// owns already (a record made elsewhere), else one that holds the arena `tree` it was made in.
template <class T>
std::shared_ptr<const T> keepTree(const std::shared_ptr<const T>& link, treeArena* tree) {
    if (!tree || !link || link.use_count() > 0) return link;
    return std::shared_ptr<const T>(tree->shared_from_this(), link.get());
}

// A lexer's hold on its arena: its own (made lazily), or an enclosing lexer's.
class arenaHold {
  public:
    treeArena* get() { return a_ ? a_.get() : fresh(); }
    const std::shared_ptr<treeArena>& owner() {
        get();
        return a_;
    }
    void borrow(arenaHold& outer) {
        a_ = outer.owner();
        own_ = false;
        if (source_) a_->keep(source_);
    }
    // The text that records made here view; every arena used keeps it.
    void source(std::shared_ptr<const void> s) {
        source_ = std::move(s);
        if (a_ && source_) a_->keep(source_);
    }
    // Records made from now on go to a fresh arena. The current one is reused when nobody else
    // holds it (never under the address sanitizer, so that a record used after its tree is gone
    // shows).
    void renew() {
        if (!a_ || !own_) return;
#if defined(__SANITIZE_ADDRESS__)
        a_.reset();
#else
        if (a_.use_count() != 1) {
            a_.reset();
            return;
        }
        // Pairs with the release of the last other holder's drop: its reads of the old records
        // happen before they are overwritten.
        std::atomic_thread_fence(std::memory_order_acquire);
        a_->clear();
        if (source_) a_->keep(source_);
#endif
    }
    // A new record in the arena, linked by a reference that owns nothing.
    template <class T, class... A> std::shared_ptr<T> make(A&&... args) {
        return std::shared_ptr<T>(std::shared_ptr<T>(), get()->make<T>(std::forward<A>(args)...));
    }
    template <class T> treeAlloc<T> lists() {
        return treeAlloc<T>(get());
    }
    // A link made here as a reference that keeps the tree.
    template <class T> std::shared_ptr<const T> share(const std::shared_ptr<T>& link) {
        if (!link) return nullptr;
        return std::shared_ptr<const T>(owner(), link.get());
    }

  private:
    [[gnu::noinline]] treeArena* fresh() {
        a_ = std::make_shared<treeArena>();
        own_ = true;
        if (source_) a_->keep(source_);
        return a_.get();
    }
    std::shared_ptr<treeArena> a_;
    bool own_ = false;
    std::shared_ptr<const void> source_;
};

} // namespace ombrel
