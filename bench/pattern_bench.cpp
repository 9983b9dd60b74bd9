// The shell's pattern matcher against the C library's fnmatch on subjects that make naive
// backtracking exponential.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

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

} // namespace

BENCHMARK_MAIN();
