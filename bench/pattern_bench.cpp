// The shell's pattern matcher against the C library's fnmatch on subjects that make naive
// backtracking exponential.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <cstdio>
#include <map>
#include <string>

#include "libfendral/utf8.hpp"
#include "ombrel/pattern.hpp"

namespace {

const std::string subject(10000, 'a');
const std::u32string subject32 = fendral::decodeUtf8(subject);

void BM_OmbrelMatch(benchmark::State& state) {
    std::u32string pat = U"*a*a*a*a*a*b";
    for (auto _ : state) benchmark::DoNotOptimize(ombrel::match(pat, subject32));
}
BENCHMARK(BM_OmbrelMatch)->Unit(benchmark::kMicrosecond);

// As the trimming operators and the walker call it: both texts decoded from UTF-8 each time.
void BM_OmbrelMatchPattern(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ombrel::matchPattern("*a*a*a*a*a*b", subject));
}
BENCHMARK(BM_OmbrelMatchPattern)->Unit(benchmark::kMicrosecond);

void BM_Fnmatch(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(fnmatch("*a*a*a*a*a*b", subject.c_str(), 0));
}
BENCHMARK(BM_Fnmatch)->Unit(benchmark::kMicrosecond);

// A star after the b: every position is tried for the b.
void BM_OmbrelInnerStar(benchmark::State& state) {
    std::u32string pat = U"*a*a*a*a*a*b*";
    for (auto _ : state) benchmark::DoNotOptimize(ombrel::match(pat, subject32));
}
BENCHMARK(BM_OmbrelInnerStar)->Unit(benchmark::kMicrosecond);

void BM_FnmatchInnerStar(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(fnmatch("*a*a*a*a*a*b*", subject.c_str(), 0));
}
BENCHMARK(BM_FnmatchInnerStar)->Unit(benchmark::kMicrosecond);

void BM_OmbrelBrackets(benchmark::State& state) {
    std::u32string pat = U"*[[:alpha:]]*[ab]*[!c]*b";
    for (auto _ : state) benchmark::DoNotOptimize(ombrel::match(pat, subject32));
}
BENCHMARK(BM_OmbrelBrackets)->Unit(benchmark::kMicrosecond);

void BM_FnmatchBrackets(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(fnmatch("*[[:alpha:]]*[ab]*[!c]*b", subject.c_str(), 0));
}
BENCHMARK(BM_FnmatchBrackets)->Unit(benchmark::kMicrosecond);

// Prints the usual table, then each case's time as a ratio to fnmatch's.
class ratioReporter : public benchmark::ConsoleReporter {
  public:
    ratioReporter() : ConsoleReporter(OO_None) {}
    std::map<std::string, double> cpu;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    const char* pairs[][2] = {{"BM_OmbrelMatch", "BM_Fnmatch"},
                              {"BM_OmbrelMatchPattern", "BM_Fnmatch"},
                              {"BM_OmbrelInnerStar", "BM_FnmatchInnerStar"},
                              {"BM_OmbrelBrackets", "BM_FnmatchBrackets"}};
    for (auto& p : pairs) {
        if (!rep.cpu.contains(p[0]) || !rep.cpu.contains(p[1]) || rep.cpu[p[1]] == 0) continue;
        std::printf("%-24s / %-20s = %.3f\n", p[0], p[1], rep.cpu[p[0]] / rep.cpu[p[1]]);
    }
    benchmark::Shutdown();
}
