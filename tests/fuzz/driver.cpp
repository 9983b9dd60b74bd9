// A small mutation fuzzer around LLVMFuzzerTestOneInput, so fuzz targets run under g++ with the
// sanitizers in ctest. Usage: <target> [-max_total_time=SECONDS] [-seed=N]
// [-artifact=FILE] [SEED_FILE_OR_DIR...]. When an input makes the target fail (a sanitizer
// report, a crash, an abort), that input is written to FILE (default: <target>-failure in the
// current folder) and the file is named on stderr.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

// Sanitizers call this back before they end the program; absent from a build without them.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// The input being run and where to put it when the run fails: kept ready, since the failure is
// handled in a signal handler or a sanitizer's last call, where only plain system calls are safe.
const char* volatile current = nullptr;
volatile size_t currentSize = 0;
std::string artifact;
std::string failureNote;

void run(const std::string& in) {
    current = in.data();
    currentSize = in.size();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.data()), in.size());
    current = nullptr;
}

void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= size_t(w);
    }
}

void saveFailure() {
    const char* p = current;
    if (!p) return;
    current = nullptr; // once: a sanitizer's report may end in one of the signals too
    int fd = ::open(artifact.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    writeAll(fd, p, currentSize);
    ::close(fd);
    writeAll(2, failureNote.data(), failureNote.size());
}

void onSignal(int sig) {
    saveFailure();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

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
        else if (a.rfind("-artifact=", 0) == 0)
            artifact = a.substr(10);
        else
            paths.push_back(a);
    }
    if (artifact.empty())
        artifact = std::filesystem::path(argv[0]).filename().string() + "-failure";
    failureNote = "fuzz: the input that failed is in " +
                  std::filesystem::absolute(artifact).string() + " (seed " + std::to_string(seed) +
                  ")\n";
    // The sanitizers report the faults they catch themselves and then call saveFailure; the
    // signals they leave alone (or all, without them) are caught here.
    if (__sanitizer_set_death_callback) {
        __sanitizer_set_death_callback(saveFailure);
        for (int sig : {SIGILL, SIGABRT}) ::signal(sig, onSignal);
    } else {
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, onSignal);
    }
    auto seeds = loadSeeds(paths);
    std::mt19937_64 rng(seed);
    std::printf("fuzz: seed %llu, %zu seeds, %.0f s\n", (unsigned long long)seed, seeds.size(),
                seconds);
    std::fflush(stdout);
    for (auto& s : seeds) run(s);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::string> pool = seeds;
    uint64_t runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int k = 0; k < 64; k++, runs++) {
            std::string in = mutate(pool[rng() % pool.size()], seeds, rng);
            run(in);
            if (pool.size() < 256 && rng() % 16 == 0) pool.push_back(std::move(in));
        }
    }
    std::printf("fuzz: %llu runs, no failure\n", (unsigned long long)runs);
    return 0;
}
