// The regular-expression engine against RE2 on the same generated text, side by side: the match
// test line by line (as grep uses it) and all matches of the whole text. Prints times and the
// ratio ours/RE2. Usage: regexp_bench [megabytes]   (default 100)
#include <re2/re2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/regexp/regexp.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Words separated by spaces or newlines, from a fixed seed, so repeated runs search the same text.
// It may pass the requested size by part of a word and its separator.
std::string makeText(size_t bytes) {
    static const char* words[] = {
        "the",     "of",     "and",    "to",      "in",     "is",      "was",      "that",
        "for",     "it",     "with",   "as",      "his",    "on",      "be",       "at",
        "by",      "had",    "not",    "are",     "but",    "from",    "or",       "have",
        "running", "making", "thing",  "nothing", "king",   "morning", "evening",  "string",
        "house",   "letter", "window", "street",  "people", "little",  "before",   "through",
        "Holmes",  "Watson", "London", "doctor",  "matter", "however", "question", "answer",
        "apple",   "garden", "river",  "stone",   "market", "Baker",   "Street",   "night",
        "2026",    "42",     "x1",     "b",       "a",      "aa",      "yes",      "no"};
    const size_t nwords = sizeof words / sizeof words[0];
    std::mt19937 rng(7);
    std::string t;
    t.reserve(bytes + 100);
    size_t line = 0;
    while (t.size() < bytes) {
        const char* w = words[rng() % nwords];
        // The two draws are independent and the second can replace the first, so both spellings
        // stay rare and a literal search has long stretches to skip.
        if (rng() % 200000 == 0) w = "zebra"; // a rare literal
        if (rng() % 150000 == 0) w = "Zebra";
        t += w;
        line += std::char_traits<char>::length(w);
        // The limit is drawn anew after each word, from 60 to 79. A line of 70 characters ends
        // here half the time, and one of 80 always does.
        if (line > 60 + rng() % 20) {
            t += '\n';
            line = 0;
        } else {
            t += ' ';
            ++line;
        }
    }
    return t;
}

// The views point into t, which must outlive them and stay unchanged. Empty lines are kept, but a
// final newline starts no further line: "a\n" gives one line, and "a\nb" gives two.
std::vector<std::string_view> splitLines(const std::string& t) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\n') {
            lines.emplace_back(t.data() + start, i - start);
            start = i + 1;
        }
    }
    if (start < t.size()) lines.emplace_back(t.data() + start, t.size() - start);
    return lines;
}

// Times are in seconds. The counts are what each engine found, kept so that print can tell when
// the two disagree.
struct Row {
    double ours, theirs;
    long n1, n2;
};

// Counts the lines that match, not the matches in them. Both patterns are compiled before the
// clock starts, and one that either engine rejects ends the program.
Row lineTest(const std::string& pat, const std::vector<std::string_view>& lines) {
    auto re = fendral::regexp::Compile(pat);
    RE2 oracle(pat);
    if (!re || !oracle.ok()) {
        std::fprintf(stderr, "bad pattern %s\n", pat.c_str());
        std::exit(1);
    }
    Row r{};
    auto t0 = Clock::now();
    for (auto l : lines) r.n1 += re->Match(l);
    r.ours = seconds(t0);
    t0 = Clock::now();
    for (auto l : lines) r.n2 += RE2::PartialMatch(re2::StringPiece(l.data(), l.size()), oracle);
    r.theirs = seconds(t0);
    return r;
}

// Counts the matches that do not overlap, each search starting where the last match ended. Both
// loops must step in the same way, or the counts would differ for reasons other than the engines.
Row wholeTest(const std::string& pat, const std::string& text) {
    auto re = fendral::regexp::Compile(pat);
    RE2 oracle(pat);
    Row r{};
    auto t0 = Clock::now();
    for (size_t pos = 0;;) {
        auto m = re->Find(text, pos);
        if (!m) break;
        ++r.n1;
        // After a match from 3 to 7 the search goes on at 7. An empty match at 7 moves on to 8,
        // since starting at 7 again would find it forever.
        pos = (*m)[1] > (*m)[0] ? (*m)[1] : (*m)[1] + 1;
        // An empty match at the very end puts pos one past the size, where no search may start.
        if (pos > text.size()) break;
    }
    r.ours = seconds(t0);
    t0 = Clock::now();
    re2::StringPiece in(text);
    re2::StringPiece m;
    size_t pos = 0;
    // The whole text is passed with an offset, not a cut-off tail, so that ^ under (?m) can still
    // see the character before the start.
    while (pos <= text.size() && oracle.Match(in, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
        ++r.n2;
        // The match points into text, so subtracting the pointers gives its offset.
        size_t end = m.data() - text.data() + m.size();
        pos = m.size() > 0 ? end : end + 1;
    }
    r.theirs = seconds(t0);
    return r;
}

// A ratio above 1 means that RE2 was faster.
void print(const char* kind, const std::string& pat, const Row& r) {
    std::printf("%-6s %-58s ours %8.3fs  re2 %8.3fs  ratio %5.2f%s\n", kind, pat.c_str(), r.ours,
                r.theirs, r.ours / r.theirs, r.n1 == r.n2 ? "" : "  COUNTS DIFFER");
}

} // namespace

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    std::string text = makeText(mb << 20);
    auto lines = splitLines(text);
    std::printf("text: %zu MB, %zu lines\n", text.size() >> 20, lines.size());
    // The text holds neither qqqzzz nor five digits in a row nor two x's together, so the shapes
    // that need them time a search that fails everywhere.
    const std::string shapes[] = {
        "zebra",          "(?i)zebra",
        "[a-z]+ing",      "apple|garden|river|stone|market|doctor|matter|question|answer|window",
        "^the [a-z]+ of", "qqqzzz[0-9]+",
        "[0-9]{5}x",      "(a*)*b",
        "(x+x+)+y",
    };
    for (auto& p : shapes) print("lines", p, lineTest(p, lines));
    // Over the whole text a line anchor needs the multi-line flag.
    for (auto& p : shapes) {
        std::string q = p[0] == '^' ? "(?m)" + p : p;
        print("whole", q, wholeTest(q, text));
    }
    // The pathological shapes on texts that make a backtracker explode: time grows linearly.
    for (size_t len : {size_t(1) << 20, size_t(8) << 20}) {
        // Neither text has the final b or y that its pattern needs, so no attempt can succeed and
        // every way of splitting the run is open to a backtracker.
        std::string as(len, 'a'), xs(len, 'x');
        for (auto [pat, t] : {std::pair{"(a*)*b", &as}, std::pair{"(x+x+)+y", &xs}}) {
            // The whole run is handed over as one line, so lineTest makes a single match attempt
            // per engine.
            std::vector<std::string_view> one{*t};
            Row r = lineTest(pat, one);
            std::printf("%-6s %-58s ours %8.3fs  re2 %8.3fs  ratio %5.2f  (%zu MB)\n", "patho", pat,
                        r.ours, r.theirs, r.ours / r.theirs, len >> 20);
        }
    }
}
