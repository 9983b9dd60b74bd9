// The editor under an allocation limit. Every allocation of this program goes through the
// operators below, which fail once the bytes in use would pass the limit a test sets.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "Quillo/editor.hpp"
#include "Quillo/fakes_testutil.hpp"

namespace {

std::atomic<std::size_t> limit{0}; // 0: none
std::atomic<std::size_t> inUse{0};

void* take(std::size_t n, std::size_t align) {
    void* p =
        align > alignof(std::max_align_t)
            ? std::aligned_alloc(align, (std::max<std::size_t>(n, 1) + align - 1) / align * align)
            : std::malloc(std::max<std::size_t>(n, 1));
    if (!p) return nullptr;
    std::size_t got = malloc_usable_size(p);
    std::size_t cap = limit.load(std::memory_order_relaxed);
    if (cap && inUse.load(std::memory_order_relaxed) + got > cap) {
        std::free(p);
        return nullptr;
    }
    inUse.fetch_add(got, std::memory_order_relaxed);
    return p;
}

void give(void* p) noexcept {
    if (!p) return;
    inUse.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

void* takeOrThrow(std::size_t n, std::size_t align) {
    void* p = take(n, align);
    if (!p) throw std::bad_alloc();
    return p;
}

} // namespace

void* operator new(std::size_t n) {
    return takeOrThrow(n, 0);
}
void* operator new[](std::size_t n) {
    return takeOrThrow(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return takeOrThrow(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return takeOrThrow(n, std::size_t(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return take(n, 0);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return take(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return take(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return take(n, std::size_t(a));
}
void operator delete(void* p) noexcept {
    give(p);
}
void operator delete[](void* p) noexcept {
    give(p);
}
void operator delete(void* p, std::size_t) noexcept {
    give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    give(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    give(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    give(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    give(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    give(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    give(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    give(p);
}

namespace quillo {
namespace {

using namespace quillo::testing;
namespace scr = fendral::screen;

struct limited {
    explicit limited(std::size_t extra) { limit = inUse.load() + extra; }
    ~limited() { limit = 0; }
};

void typeKeys(scriptScreen& screen, std::string_view keys) {
    for (char c : keys) {
        if (c == '\r')
            screen.events.push_back(scr::Event{.key = scr::KeyEnter});
        else
            screen.key(char32_t(c));
    }
}

// A command that needs more than is left is not done; the oldest undo steps go, the newest
// stay, and the editor goes on taking commands.
TEST(OutOfMemory, TheCommandIsNotDoneAndTheOldestUndoStepsGo) {
    scriptScreen screen;
    memFiles files;
    auto e = New(screen, files, nullptr);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the text\n";
    e->setLines(splitLines(text));
    // Ten steps that each change every line, so that each holds lines of its own.
    for (int i = 0; i < 10; ++i) {
        e->history.stepTaken = false;
        e->ex("%s/$/x/");
    }
    ASSERT_EQ(e->history.undo.size(), 10u);
    const std::string before = joinLines(e->buf.lines);

    typeKeys(screen, ":%s/e/eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee/g\r");
    Status run;
    {
        limited cap(256 * 1024);
        run = e->Run(); // ends when the script does
    }
    EXPECT_TRUE(!run && run.error().is(fendral::Errc::eof)) << run.error().text();
    EXPECT_EQ(joinLines(e->buf.lines), before);
    EXPECT_TRUE(e->msg.error);
    EXPECT_EQ(e->msg.text,
              "E342: Out of memory: the command was not done; the oldest 5 undo steps dropped");
    ASSERT_EQ(e->history.undo.size(), 5u);

    // The editor still works, and the newest undo steps are the ones kept.
    typeKeys(screen, "u");
    e->history.stepTaken = false;
    EXPECT_FALSE(e->Run());
    EXPECT_EQ(e->buf.lines[0].str(), U"line 0 of the textxxxxxxxxx");
    e->history.stepTaken = false;
    e->undoChange(10);
    EXPECT_EQ(e->buf.lines[0].str(), U"line 0 of the textxxxxx");
}

// A change that runs short half way leaves lines and ids as they were, never one without the
// other.
TEST(OutOfMemory, AFailedSpliceChangesNothing) {
    scriptScreen screen;
    memFiles files;
    auto e = New(screen, files, nullptr);
    std::vector<Line> many(20000, Line(U"x"));
    e->setLines(many);
    e->history.stepTaken = false;
    std::vector<Line> more(40000, Line(U"y"));
    bool done = false;
    int failures = 0;
    for (std::size_t extra = 0; !done && extra < (8u << 20); extra += 2048) {
        try {
            limited cap(extra);
            e->replaceLines(100, 200, more);
            done = true;
        } catch (const std::bad_alloc&) {
            ++failures;
            ASSERT_EQ(e->buf.lines.size(), 20000u);
            ASSERT_EQ(e->buf.ids.size(), 20000u);
            ASSERT_EQ(e->buf.lines[150].str(), U"x");
        }
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failures, 0);
    EXPECT_EQ(e->buf.lines.size(), 20000u - 100u + 40000u);
    EXPECT_EQ(e->buf.ids.size(), e->buf.lines.size());
}

// Reading a file that does not fit fails the open and leaves the buffer alone.
TEST(OutOfMemory, OpenFailsAndKeepsTheBuffer) {
    scriptScreen screen;
    memFiles files;
    auto e = New(screen, files, nullptr);
    e->setLines({Line(U"kept")});
    files.files["big"] = std::string(4 << 20, 'a') + "\n";
    Status s;
    {
        limited cap(1 << 20);
        s = e->Open("big");
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "E342: Out of memory: \"big\" not read");
    EXPECT_EQ(joinLines(e->buf.lines), "kept\n");
}

} // namespace
} // namespace quillo
