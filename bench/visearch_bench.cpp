// The vi editor's pattern commands over a 100,000-line buffer: a substitution on every line, a
// search that goes around the whole buffer, and a global command running a substitution; and a
// global delete over 400,000 lines.
#include <benchmark/benchmark.h>

#include "Quillo/ex.hpp"
#include "Quillo/fakes_testutil.hpp"

namespace {

using namespace quillo;

std::vector<Line> bigBuffer(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "some text on line " + std::to_string(i) + " of the file\n";
    return splitLines(t);
}

struct editor {
    testing::scriptScreen screen;
    testing::memFiles files;
    std::unique_ptr<Editor> e = New(screen, files, nullptr);
    explicit editor(const std::vector<Line>& lines) { e->setLines(lines); }
    void ex(std::string_view cmd) {
        e->history.stepTaken = false;
        e->ex(cmd);
    }
};

void run(benchmark::State& state, std::string_view cmd, int n = 100000) {
    const auto lines = bigBuffer(n);
    for (auto _ : state) {
        state.PauseTiming();
        editor ed(lines);
        state.ResumeTiming();
        ed.ex(cmd);
        benchmark::DoNotOptimize(ed.e->msg.text);
    }
}

void BM_SubstituteEveryLine(benchmark::State& state) {
    run(state, "%s/line/LINE/g");
}
void BM_SubstituteSplittingEveryLine(benchmark::State& state) {
    run(state, "%s/ of /\\r/");
}
void BM_SearchAroundTheBuffer(benchmark::State& state) {
    run(state, "/line 0 /");
}
void BM_GlobalSubstitute(benchmark::State& state) {
    run(state, "g/5/s/text/TEXT/");
}
void BM_GlobalDelete(benchmark::State& state) {
    run(state, "g/5/d", 400000);
}
BENCHMARK(BM_SubstituteEveryLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubstituteSplittingEveryLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAroundTheBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalSubstitute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalDelete)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
