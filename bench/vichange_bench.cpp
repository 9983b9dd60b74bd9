// The vi editor's cost of one change on a large file with its recovery copy, on the real disk,
// inside the editor (no terminal between): each step changes a line, takes its undo snapshot and
// hands the copy that is due to the store, as the command loop does after every command, with
// the one-second pacing lifted so that every change makes a copy. Side by side in one run: the
// copies written on the typing path (fsync included) and written by the editor's own thread.
// Prints milliseconds per change (first, median, mean, worst over 300), the time until the
// first whole copy is on disk, and whether the copy loads as the text.
// Usage: vichange_bench [megabytes [folder]]   (default 100, $WORK or /var/tmp)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Quillo/editor.hpp"
#include "Quillo/fakes_testutil.hpp"
#include "libfendral/filesave.hpp"
#include "libfendral/osfiles.hpp"
#include "libfendral/recovery.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The editor's files and copies over the host's files, as the vi command gives them.
struct diskFiles : quillo::Files, quillo::RecoveryStore, quillo::RecoveryJournal {
    fendral::OSFiles os;
    fendral::RecoveryFolder folder;
    bool background;
    diskFiles(std::string dir, bool background)
        : folder(os, std::move(dir), ".qlr", ".path"), background(background) {}
    quillo::RecoveryStore* Recovery() override { return this; }
    quillo::RecoveryJournal* Journal() override { return this; }

    fendral::Result<std::string> ReadFile(std::string_view name) override {
        return fendral::ReadWholeFile(os, std::string(name));
    }
    fendral::Result<quillo::FileInfo> Stat(std::string_view name) override {
        auto fi = os.Stat(std::string(name));
        if (!fi) return std::unexpected(fi.error());
        return quillo::FileInfo{.Size = fi->size, .ModTime = fi->modTime};
    }
    fendral::Result<std::string> WriteFile(std::string_view, std::string_view) override {
        return fendral::fail(fendral::Errc::other, "not written here");
    }
    fendral::Result<std::string> LoadRecovery(std::string_view name) override {
        return folder.Load(std::string(name));
    }
    fendral::Status RemoveRecovery(std::string_view name) override {
        return folder.Remove(std::string(name));
    }
    fendral::Status SaveRecovery(std::string_view name, std::string_view data) override {
        return folder.Save(std::string(name), data);
    }
    fendral::Status SaveRecoveryInPieces(std::string_view name, std::uint64_t size,
                                         const fendral::TextPieces& text) override {
        return folder.Save(std::string(name), size, text);
    }
    fendral::Status AppendRecovery(std::string_view name, std::uint64_t first,
                                   std::uint64_t deleted, std::string_view data) override {
        return folder.Append(std::string(name), first, deleted, data);
    }
    bool WritesInBackground() const override { return background; }
};

struct result {
    double first = 0, median = 0, mean = 0, worst = 0, copied = 0;
    bool same = false;
};

result run(const std::string& dir, const std::string& name, bool background) {
    quillo::testing::scriptScreen screen;
    diskFiles files(dir + "/rec", background);
    auto e = quillo::New(screen, files, nullptr);
    if (!e->Open(name)) {
        std::fprintf(stderr, "vichange_bench: cannot open %s\n", name.c_str());
        std::exit(1);
    }
    int n = int(e->buf.lines.size());
    std::vector<double> times;
    result r;
    for (int i = 0; i < 301; ++i) {
        auto t = Clock::now();
        e->history.stepTaken = false;
        int at = int((std::int64_t(i) * 7919) % n);
        e->setLine(at, quillo::Line::narrow("changed " + std::to_string(i)));
        e->recovery.saved = {};
        e->saveRecovery(false);
        double d = ms(t);
        if (i == 0) {
            r.first = d;
            e->recoveryIdle();
            r.copied = ms(t);
        } else {
            times.push_back(d);
        }
        if (e->msg.error) {
            std::fprintf(stderr, "vichange_bench: %s\n", e->msg.text.c_str());
            std::exit(1);
        }
    }
    e->saveRecovery(true);
    auto back = files.LoadRecovery(name);
    r.same = back && *back == quillo::encodeFile(e->buf.lines, false);
    e->removeRecovery();
    std::sort(times.begin(), times.end());
    r.median = times[times.size() / 2];
    for (double t : times) r.mean += t;
    r.mean /= double(times.size());
    r.worst = times.back();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const char* work = std::getenv("WORK");
    std::string dir = argc > 2 ? argv[2] : work ? work : "/var/tmp";
    dir += "/vichange-bench";
    fendral::OSFiles os;
    (void)os.Mkdir(dir, 0700);
    std::string name = dir + "/big.txt";
    {
        std::string text;
        text.reserve(mb * 1000000);
        for (long i = 1; text.size() < mb * 1000000; ++i) {
            char line[80];
            int len =
                std::snprintf(line, sizeof line,
                              "line %07ld a quick brown fox jumps over the lazy dog again\n", i);
            text.append(line, size_t(len));
        }
        auto f = os.OpenFile(
            name, fendral::open::wronly | fendral::open::create | fendral::open::trunc, 0600);
        if (!f || !(*f)->Write(text) || !(*f)->Close()) {
            std::fprintf(stderr, "vichange_bench: cannot write %s\n", name.c_str());
            return 1;
        }
    }
    result fg = run(dir, name, false), bg = run(dir, name, true);
    (void)os.Remove(name);
    std::printf("file: %zu MB; ms per change with its recovery copy, every change copied\n", mb);
    auto row = [](const char* what, const result& r) {
        std::printf("%-28s first %8.2f  median %6.2f  mean %6.2f  worst %7.2f  first copy on disk "
                    "%8.2f  loads as the text: %s\n",
                    what, r.first, r.median, r.mean, r.worst, r.copied, r.same ? "yes" : "NO");
    };
    row("written on the typing path", fg);
    row("written by its own thread", bg);
    std::printf("ratio typing path / own thread: first %.1f, mean %.1f\n", fg.first / bg.first,
                fg.mean / bg.mean);
    return fg.same && bg.same ? 0 : 1;
}
