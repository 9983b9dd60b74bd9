// The menu editor's recovery copy after one change on a large file, on the real disk: each step
// types a character and makes the copy that is due (fsync included). Side by side in one run:
// the whole copy of the text (what each copy cost when every copy was whole) and the copy that
// adds only the changed lines, averaged over enough changes to include its whole rewrites (one
// in 257). Prints milliseconds per change and the ratio.
// Usage: editcopy_bench [megabytes [folder]]   (default 100, $WORK or /var/tmp)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Bramblet/editor.hpp"
#include "Bramblet/fileformat.hpp"
#include "libfendral/osfiles.hpp"
#include "ombrel/edit.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

fendral::screen::Event rune(char32_t r) {
    fendral::screen::Event e;
    e.key = fendral::screen::KeyRune;
    e.Rune = r;
    return e;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s / double(v.size());
}

} // namespace

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const char* work = std::getenv("WORK");
    std::string dir = argc > 2 ? argv[2] : work ? work : "/var/tmp";
    dir += "/editcopy-bench";
    auto files = std::make_shared<fendral::OSFiles>();
    (void)files->Mkdir(dir, 0700);
    std::string name = dir + "/big.txt";
    {
        std::string text;
        text.reserve(mb << 20);
        for (long i = 1; text.size() < (mb << 20); ++i) {
            char line[80];
            int n = std::snprintf(line, sizeof line,
                                  "%07ld the quick brown fox jumps over lazy dogs %9ld\n", i,
                                  (i * 2654435761L) % 1000000000L);
            text.append(line, size_t(n));
        }
        auto f = files->OpenFile(
            name, fendral::open::wronly | fendral::open::create | fendral::open::trunc, 0600);
        if (!f || !(*f)->Write(text) || !(*f)->Close()) {
            std::fprintf(stderr, "editcopy_bench: cannot write %s\n", name.c_str());
            return 1;
        }
    }

    ombrel::EditFiles ef;
    ef.Files = files;
    ef.Dir = dir;
    ef.RecoveryDir = dir + "/rec";
    auto e = bramblet::New(nullptr, &ef, {});
    auto t0 = Clock::now();
    if (!e->Open(name)) {
        std::fprintf(stderr, "editcopy_bench: cannot open %s\n", name.c_str());
        return 1;
    }
    std::printf("file: %zu MB, %d lines, opened in %.0f ms\n", mb, e->buf->Lines(), ms(t0));
    e->cy = e->buf->Lines() / 2;

    // One change and the copy as every copy used to be made: the whole text.
    std::vector<double> whole;
    for (int i = 0; i < 5; ++i) {
        auto t = Clock::now();
        (void)e->handle(rune(U'w'));
        auto st = ef.SaveRecovery(e->file.name, bramblet::encodeFile(e->Text(), e->file.fmt));
        whole.push_back(ms(t));
        if (!st) {
            std::fprintf(stderr, "editcopy_bench: %s\n", st.error().text().c_str());
            return 1;
        }
    }

    // The editor's own copies: the first is whole, then changes are added to it.
    e->saveRecovery(true);
    std::vector<double> added;
    for (int i = 0; i < 257; ++i) {
        auto t = Clock::now();
        (void)e->handle(rune(U'a'));
        e->saveRecovery(true);
        added.push_back(ms(t));
        if (!e->ui.message.empty()) {
            std::fprintf(stderr, "editcopy_bench: %s\n", e->ui.message.c_str());
            return 1;
        }
    }
    auto back = ef.LoadRecovery(e->file.name);
    bool same = back && *back == bramblet::encodeFile(e->Text(), e->file.fmt);
    (void)ef.RemoveRecovery(e->file.name);
    (void)files->Remove(name);

    std::printf("whole copy per change:  median %8.2f ms\n", median(whole));
    std::printf("added change:           median %8.2f ms, mean over 257 (one whole) %8.2f ms\n",
                median(added), mean(added));
    std::printf("ratio whole/added: median %.0f, mean %.0f; copy recovers the text: %s\n",
                median(whole) / median(added), median(whole) / mean(added), same ? "yes" : "NO");
    return same ? 0 : 1;
}
