// A small mutation fuzzer around LLVMFuzzerTestOneInput, so fuzz targets run under g++ with the
// sanitizers in ctest. Usage: <target> [-max_total_time=SECONDS] [-seed=N] [SEED_FILE_OR_DIR...]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> loadSeeds(const std::vector<std::string>& paths) {
    std::vector<std::string> seeds;
    auto add = [&](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (auto& p : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            for (auto& e : std::filesystem::directory_iterator(p, ec))
                if (e.is_regular_file()) add(e.path());
        } else if (std::filesystem::exists(p, ec)) {
            add(p);
        }
    }
    if (seeds.empty()) seeds.emplace_back();
    return seeds;
}

std::string mutate(std::string s, const std::vector<std::string>& seeds, std::mt19937_64& rng) {
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
    int rounds = 1 + int(rng() % 8);
    for (int i = 0; i < rounds; i++) {
        switch (rng() % 7) {
        case 0: // flip a byte
            if (!s.empty()) s[pick(s.size())] ^= char(1u << (rng() % 8));
            break;
        case 1: // insert a random byte
            s.insert(s.begin() + std::ptrdiff_t(pick(s.size() + 1)), char(rng()));
            break;
        case 2: // insert a printable byte
            s.insert(s.begin() + std::ptrdiff_t(pick(s.size() + 1)), char(32 + rng() % 95));
            break;
        case 3: // erase a run
            if (!s.empty()) {
                size_t at = pick(s.size());
                s.erase(at, 1 + pick(std::min<size_t>(8, s.size() - at)));
            }
            break;
        case 4: { // splice a piece of a seed
            const std::string& o = seeds[pick(seeds.size())];
            if (o.empty()) break;
            size_t from = pick(o.size());
            size_t len = 1 + pick(std::min<size_t>(32, o.size() - from));
            s.insert(pick(s.size() + 1), o, from, len);
            break;
        }
        case 5: // duplicate a run
            if (!s.empty()) {
                size_t at = pick(s.size());
                size_t len = 1 + pick(std::min<size_t>(16, s.size() - at));
                s.insert(pick(s.size() + 1), s.substr(at, len));
            }
            break;
        case 6: // truncate
            if (!s.empty()) s.resize(pick(s.size()));
            break;
        }
    }
    if (s.size() > 4096) s.resize(4096);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    uint64_t seed = std::random_device{}();
    std::vector<std::string> paths;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a.rfind("-max_total_time=", 0) == 0)
            seconds = std::atof(a.c_str() + 16);
        else if (a.rfind("-seed=", 0) == 0)
            seed = std::strtoull(a.c_str() + 6, nullptr, 10);
        else
            paths.push_back(a);
    }
    auto seeds = loadSeeds(paths);
    std::mt19937_64 rng(seed);
    std::printf("fuzz: seed %llu, %zu seeds, %.0f s\n", (unsigned long long)seed, seeds.size(),
                seconds);
    std::fflush(stdout);
    for (auto& s : seeds)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::string> pool = seeds;
    uint64_t runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int k = 0; k < 64; k++, runs++) {
            std::string in = mutate(pool[rng() % pool.size()], seeds, rng);
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.data()), in.size());
            if (pool.size() < 256 && rng() % 16 == 0) pool.push_back(std::move(in));
        }
    }
    std::printf("fuzz: %llu runs, no failure\n", (unsigned long long)runs);
    return 0;
}
