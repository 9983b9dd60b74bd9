// The byte-stream key decoder over 100 MB of mixed keys and mouse reports, fed in 64 KiB reads
// with the undecoded rest carried over, as a terminal reader feeds it. Reports bytes per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "libfendral/term/keydecoder.hpp"

namespace {

using fendral::term::keyDecoder;

// Built on the first call and kept for the whole process. The caller passes it as an argument, so
// the building is done before the timed loop starts.
const std::string& mixedInput() {
    static const std::string input = [] {
        const std::vector<std::string> keys = {"a",
                                               "b",
                                               "x",
                                               "Z",
                                               " ",
                                               "\r",
                                               "\t",
                                               "\177",
                                               "\003",
                                               "\xc3\xa9",
                                               "\xe2\x82\xac",
                                               "\xf0\x9f\x98\x80",
                                               "\033OA",
                                               "\033OB",
                                               "\033[1;5C",
                                               "\033[3~",
                                               "\033[15;2~",
                                               "\033[Z",
                                               "\033x",
                                               "\033[[A",
                                               "\033[6~",
                                               "\033O2P"};
        // The fixed seed makes repeated runs of one build decode the same bytes, so their times
        // can be compared.
        std::mt19937 rng(42);
        std::string s;
        s.reserve(100u << 20);
        // Only whole keys and reports are added, so the text may pass 100 MiB by a few bytes but
        // never ends inside a sequence.
        while (s.size() < (100u << 20)) {
            // About a quarter of the pieces are mouse reports, such as ESC [<0;17;5M for column
            // 17, row 5. A final M is a press and m a release.
            if (rng() % 4 == 0) {
                s += "\033[<" + std::to_string(rng() % 4 == 0 ? 32 : 0) + ";" +
                     std::to_string(1 + rng() % 300) + ";" + std::to_string(1 + rng() % 100) +
                     (rng() % 2 ? "M" : "m");
            } else {
                s += keys[rng() % keys.size()];
            }
        }
        return s;
    }();
    return input;
}

// Plain typing with no escape sequences: each byte is a key of its own, and every 55-byte line
// ends in the carriage return that Enter sends.
const std::string& textInput() {
    static const std::string input = [] {
        std::string line = "the quick brown fox jumps over the lazy dog 0123456789\r";
        std::string s;
        while (s.size() < (100u << 20)) s += line;
        return s;
    }();
    return input;
}

// Both benchmarks run through here. The decoder keeps no state between calls that this loop relies
// on: an unfinished sequence lives in pending until the next read completes it.
void decodeAll(benchmark::State& state, const std::string& input) {
    const keyDecoder dec = fendral::term::newKeyDecoder(fendral::term::ANSI());
    std::vector<fendral::screen::Event> events;
    // Room for one event per byte of a read. Since clear keeps the capacity, the timed loop seldom
    // has to allocate for events.
    events.reserve(1 << 16);
    std::string pending;
    size_t total = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < input.size(); at += 1 << 16) {
            // append stops at the end of the input, so the last read may be shorter than 64 KiB.
            pending.append(input, at, 1 << 16);
            events.clear();
            // decode returns the rest it could not use, and only the length of that rest matters
            // here. With 65536 bytes pending and 3 left over, the first 65533 are erased and the 3
            // stay in front of the next read.
            pending.erase(0, pending.size() - dec.decode(pending, false, events).size());
            total += events.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.size()));
    // total runs over all the passes, so it is divided to give the events of one pass.
    state.counters["events"] = double(total) / double(state.iterations());
}

void BM_KeyDecoderMixed(benchmark::State& state) {
    decodeAll(state, mixedInput());
}
void BM_KeyDecoderText(benchmark::State& state) {
    decodeAll(state, textInput());
}

// A fixed count of passes, as one pass already covers 100 MB and the library need not search for a
// suitable number.
BENCHMARK(BM_KeyDecoderMixed)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_KeyDecoderText)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
