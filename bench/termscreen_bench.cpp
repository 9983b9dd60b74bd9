// The terminal screen's flush of a 200x60 frame: the whole frame redrawn, and one changed cell
// on a frame otherwise shown already. The device discards what it is given.
#include <benchmark/benchmark.h>

#include "libfendral/term/termscreen.hpp"

namespace {

using namespace fendral;
using namespace fendral::term;

// Counts the bytes it is given, which the benchmarks report per flush.
struct nullTTY : tty {
    size_t bytes = 0;
    Result<size_t> ReadTimeout(std::span<char>, int ms) override {
        // Waits the full time like a terminal where nobody types. Returning 0 at once would make a
        // caller that polls in a loop spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 0;
    }
    notifier& Resized() override { return n; }
    Status Restore() override { return {}; }
    // Must agree with the loops in drawn, which fill exactly 200 by 60 cells.
    Result<winSize> Size() override { return winSize{200, 60}; }
    Result<size_t> Write(std::string_view d) override {
        bytes += d.size();
        // Reports everything as written, so the caller has nothing left to send again.
        return d.size();
    }
    notifier n;
};

// The colour changes from each cell to the next: the cell at 30, 2 is a g in colour 14, its right
// neighbour an h in colour 15. The flush at the end makes this the frame already shown.
std::shared_ptr<Screen> drawn(std::shared_ptr<nullTTY> dev) {
    auto s = *newScreen(dev, ANSI(), screen::Caps{.Colors = 16}, true, false);
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 200; x++)
            s->SetCell(x, y,
                       screen::Cell{.R = char32_t('a' + (x + y) % 26),
                                    .Fg = screen::Color(x % 16),
                                    .Bg = 0,
                                    .attr = 0});
    s->ShowCursor(0, 0, screen::CursorBlock);
    (void)s->Flush();
    return s;
}

void BM_FullFrame(benchmark::State& st) {
    auto dev = std::make_shared<nullTTY>();
    auto s = drawn(dev);
    // Leaves the bytes of the first drawing out of the average.
    dev->bytes = 0;
    for (auto _ : st) {
        // The cells have not changed since the last flush, so it is Sync that makes the next one
        // send them all again.
        s->Sync();
        (void)s->Flush();
    }
    st.counters["bytes/flush"] = double(dev->bytes) / double(st.iterations());
}
BENCHMARK(BM_FullFrame);

void BM_OneCell(benchmark::State& st) {
    auto dev = std::make_shared<nullTTY>();
    auto s = drawn(dev);
    dev->bytes = 0;
    int i = 0;
    for (auto _ : st) {
        // The letter moves on with each pass, from A to Z and round again. A fixed letter would
        // already be on the screen from the second pass on, leaving no change to flush.
        s->SetCell(100, 30, screen::Cell{.R = char32_t('A' + i++ % 26), .Fg = 7, .Bg = 0});
        (void)s->Flush();
    }
    st.counters["bytes/flush"] = double(dev->bytes) / double(st.iterations());
}
BENCHMARK(BM_OneCell);

} // namespace

BENCHMARK_MAIN();
