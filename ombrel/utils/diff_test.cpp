#include "ombrel/utils/diff.hpp"

#include <gtest/gtest.h>

#include <random>

#include "ombrel/shell.hpp"

namespace ombrel {
namespace {

diffFile file(std::string name, std::string data) {
    return makeDiffFile(std::move(name), std::move(data));
}

TEST(DiffFile, Split) {
    auto f = file("a", "x\ny");
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_TRUE(f.noFinalNewline);
    auto g = file("b", "x\n\n");
    ASSERT_EQ(g.lines.size(), 2u);
    EXPECT_EQ(g.lines[1], "");
    EXPECT_FALSE(g.noFinalNewline);
    EXPECT_TRUE(file("c", "").lines.empty());
    EXPECT_FALSE(file("c", "").noFinalNewline);
    EXPECT_EQ(file("d", "\n").lines.size(), 1u);
    EXPECT_TRUE(file("e", std::string(32767, 'a') + '\0').binary);
    EXPECT_FALSE(file("e", std::string(32768, 'a') + '\0').binary);
}

TEST(DiffKey, Options) {
    diffSettings b, w, i, iw;
    b.ignoreSpaceChange = true;
    w.ignoreAllSpace = true;
    w.ignoreSpaceChange = true; // -w wins over -b
    i.ignoreCase = true;
    iw.ignoreCase = iw.ignoreAllSpace = true;
    struct Case {
        std::string line;
        const diffSettings* s;
        std::string key;
    };
    const Case cases[] = {
        {"a  b", &b, "a b"},
        {" a b ", &b, " a b"},
        {"   a b", &b, " a b"},
        {"a b   ", &b, "a b"},
        {"\ta\t\tb", &b, " a b"},
        {"a\xc2\xa0\xe3\x80\x80"
         "b",
         &b, "a b"},                 // Unicode spaces
        {"a\xff  b", &b, "a\xff b"}, // a stray byte passes unchanged
        {"   ", &b, " "},
        {" a  b ", &w, "ab"},
        {"a\r", &w, "a"},
        {"\xc3\x84"
         "B",
         &i,
         "\xc3\xa4"
         "b"},
        {"A\xff", &i, "a\xef\xbf\xbd"},
        {" A  B ", &iw, "ab"},
    };
    for (const auto& c : cases) {
        auto f = file("f", c.line + "\n");
        EXPECT_EQ(diffKey(f, 0, *c.s), c.key) << c.line;
    }
    // The last line of a file without its final newline never equals one that had it.
    auto f = file("f", "a\na");
    EXPECT_EQ(diffKey(f, 0, {}), "a");
    EXPECT_EQ(diffKey(f, 1, {}), "a\n");
    EXPECT_EQ(diffKey(f, 1, w), "a\n");
}

// The search exactly as first described: a full copy of V for every step.
std::vector<diffOp> reference(const std::vector<int>& a, const std::vector<int>& b) {
    const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size()), max = n + m;
    std::vector<long> v(2 * max + 2, 0);
    std::vector<std::vector<long>> copies;
    auto V = [&](std::vector<long>& vv, long k) -> long& { return vv[k + max]; };
    for (long d = 0; d <= max; ++d) {
        copies.push_back(v);
        for (long k = -d; k <= d; k += 2) {
            long x =
                (k == -d || (k != d && V(v, k - 1) < V(v, k + 1))) ? V(v, k + 1) : V(v, k - 1) + 1;
            long y = x - k;
            while (x < n && y < m && a[x] == b[y]) ++x, ++y;
            V(v, k) = x;
            if (x >= n && y >= m) {
                std::vector<diffOp> ops;
                long xx = n, yy = m, kk = k;
                for (long dd = d; dd > 0; --dd) {
                    auto& c = copies[dd];
                    long pk =
                        (kk == -dd || (kk != dd && V(c, kk - 1) < V(c, kk + 1))) ? kk + 1 : kk - 1;
                    long px = V(c, pk), py = px - pk;
                    while (xx > px && yy > py) ops.push_back({'=', --xx, --yy});
                    if (xx == px)
                        ops.push_back({'+', xx, --yy});
                    else
                        ops.push_back({'-', --xx, yy});
                    kk = pk;
                }
                while (xx > 0 && yy > 0) ops.push_back({'=', --xx, --yy});
                std::reverse(ops.begin(), ops.end());
                return ops;
            }
        }
    }
    return {};
}

std::vector<std::int32_t> ids(std::string_view s) {
    std::vector<std::int32_t> v;
    for (char c : s) v.push_back(c);
    return v;
}

TEST(Myers, TieBreakAndTrivialCases) {
    using ops = std::vector<diffOp>;
    EXPECT_EQ(*myers(ids("ab"), ids("ba")), (ops{{'-', 0, 0}, {'=', 1, 0}, {'+', 2, 1}}));
    EXPECT_EQ(*myers(ids(""), ids("")), ops{});
    EXPECT_EQ(*myers(ids(""), ids("xy")), (ops{{'+', 0, 0}, {'+', 0, 1}}));
    EXPECT_EQ(*myers(ids("xy"), ids("")), (ops{{'-', 0, 0}, {'-', 1, 0}}));
    EXPECT_EQ(*myers(ids("abc"), ids("abc")), (ops{{'=', 0, 0}, {'=', 1, 1}, {'=', 2, 2}}));
}

// Replays a script: every '=' pairs equal lines, the steps walk both lists in order, and the
// result is b. Gives the number of edits, or -1 where the script is not sound.
long replay(const std::vector<int>& a, const std::vector<int>& b, const std::vector<diffOp>& ops) {
    std::int64_t x = 0, y = 0;
    long edits = 0;
    for (const auto& op : ops) {
        if (op.a != x || op.b != y) return -1;
        if (op.kind == '=') {
            if (x >= std::int64_t(a.size()) || y >= std::int64_t(b.size()) || a[x] != b[y])
                return -1;
            ++x, ++y;
        } else if (op.kind == '-') {
            ++x, ++edits;
        } else {
            ++y, ++edits;
        }
    }
    return x == std::int64_t(a.size()) && y == std::int64_t(b.size()) ? edits : -1;
}

long shortest(const std::vector<int>& a, const std::vector<int>& b) {
    std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1));
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j)
            lcs[i][j] = a[i - 1] == b[j - 1] ? lcs[i - 1][j - 1] + 1
                                             : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    return static_cast<long>(a.size() + b.size()) - 2 * lcs[a.size()][b.size()];
}

// Within every run of changes the deletions come before the insertions.
bool deletionsFirst(const std::vector<diffOp>& ops) {
    for (size_t i = 1; i < ops.size(); ++i)
        if (ops[i - 1].kind == '+' && ops[i].kind == '-') return false;
    return true;
}

// The windowed copies give the same script as full copies, and the script is a shortest one
// that turns the first list into the second.
TEST(Myers, MatchesFullCopySearch) {
    std::mt19937 rng(14);
    for (int round = 0; round < 400; ++round) {
        int alphabet = 2 + static_cast<int>(rng() % 4);
        std::vector<int> a(rng() % 30), b(rng() % 30);
        for (auto& x : a) x = static_cast<int>(rng() % alphabet);
        for (auto& x : b) x = static_cast<int>(rng() % alphabet);
        // Half the rounds: b is an edit of a, as real inputs mostly are.
        if (round % 2) {
            b = a;
            for (int e = 0; e < 3 && !b.empty(); ++e) b[rng() % b.size()] = 9;
        }
        std::vector<std::int32_t> a32(a.begin(), a.end()), b32(b.begin(), b.end());
        auto got = myers(a32, b32);
        ASSERT_TRUE(got);
        ASSERT_EQ(*got, reference(a, b)) << "round " << round;
        // Replaying the script gives b; its edits number the edit distance (via LCS).
        std::vector<int> out;
        long edits = 0;
        for (const auto& op : *got) {
            if (op.kind == '=') {
                ASSERT_EQ(a[op.a], b[op.b]);
                out.push_back(a[op.a]);
            } else {
                ++edits;
                if (op.kind == '+') out.push_back(b[op.b]);
            }
        }
        EXPECT_EQ(out, b);
        EXPECT_EQ(edits, shortest(a, b));
    }
}

// The greedy search runs exactly when its trace fits the budget (a distance D needs D(D+1)/2
// entries): then the script is its own, to the last tie, also for a distance at the very limit,
// and past it the linear-space search gives a sound script.
TEST(Myers, ExactSearchWheneverItsTraceFits) {
    std::mt19937 rng(21);
    int atLimit = 0, past = 0;
    for (int round = 0; round < 1500; ++round) {
        int alphabet = 2 + static_cast<int>(rng() % 5);
        std::vector<int> a(rng() % 40), b(rng() % 40);
        for (auto& x : a) x = static_cast<int>(rng() % alphabet);
        for (auto& x : b) x = static_cast<int>(rng() % alphabet);
        if (round % 2) {
            b = a;
            for (int e = 0; e < 1 + round % 7 && !b.empty(); ++e) b[rng() % b.size()] = 9;
        }
        const long d = shortest(a, b);
        // Budgets around this distance's need, so that the limit itself is met often.
        const size_t need = size_t(d * (d + 1) / 2);
        const size_t budget = need + size_t(round % 3) - 1 + (need == 0);
        std::vector<std::int32_t> a32(a.begin(), a.end()), b32(b.begin(), b.end());
        auto got = myers(a32, b32, nullptr, diffLimits{.exactTrace = budget, .costLimit = 1 << 20});
        ASSERT_TRUE(got);
        EXPECT_EQ(replay(a, b, *got), d) << "round " << round;
        if (need <= budget) {
            atLimit += need == budget;
            EXPECT_EQ(*got, reference(a, b)) << "round " << round << " budget " << budget;
        } else {
            ++past;
        }
    }
    EXPECT_GT(atLimit, 100);
    EXPECT_GT(past, 100);
}

// The linear-space search, forced by a zero trace budget (and, for some rounds, taken over
// part-way through the exact one): always a sound script, the shortest one below the cost
// limit, and a merely sound one with a tiny cost limit.
TEST(Myers, LinearSearchGivesAShortestScript) {
    std::mt19937 rng(7);
    for (int round = 0; round < 600; ++round) {
        int alphabet = 2 + static_cast<int>(rng() % 6);
        std::vector<int> a(rng() % 60), b(rng() % 60);
        for (auto& x : a) x = static_cast<int>(rng() % alphabet);
        for (auto& x : b) x = static_cast<int>(rng() % alphabet);
        if (round % 3 == 1) {
            b = a;
            for (int e = 0; e < 4 && !b.empty(); ++e) b[rng() % b.size()] = 20 + e;
        }
        std::vector<std::int32_t> a32(a.begin(), a.end()), b32(b.begin(), b.end());
        diffLimits exhaustive{.exactTrace = size_t(round % 2 ? 0 : 8), .costLimit = 1 << 20};
        auto got = myers(a32, b32, nullptr, exhaustive);
        ASSERT_TRUE(got);
        EXPECT_EQ(replay(a, b, *got), shortest(a, b)) << "round " << round;
        EXPECT_TRUE(deletionsFirst(*got)) << "round " << round;
        auto cut = myers(a32, b32, nullptr, diffLimits{.exactTrace = 0, .costLimit = 1});
        ASSERT_TRUE(cut);
        EXPECT_GE(replay(a, b, *cut), shortest(a, b)) << "round " << round;
    }
}

// Large inputs: a file against an empty one, and two files with most lines their own, take
// linear memory and give the one script or a shortest one.
TEST(Myers, LargeDifferencesInLinearMemory) {
    const int n = 400000;
    std::vector<std::int32_t> a(n), none;
    for (int i = 0; i < n; ++i) a[i] = i;
    auto del = myers(a, none);
    ASSERT_TRUE(del);
    ASSERT_EQ(del->size(), size_t(n));
    EXPECT_EQ(del->back().kind, '-');
    EXPECT_EQ(del->back().a, n - 1);
    // Every tenth line in common, the rest changed: 36,000 deletions and as many insertions.
    std::vector<std::int32_t> x(40000), y(40000);
    for (int i = 0; i < 40000; ++i) {
        x[i] = i % 10 ? 1000000 + i : i;
        y[i] = i % 10 ? 2000000 + i : i;
    }
    auto ops = myers(x, y);
    ASSERT_TRUE(ops);
    std::vector<int> xi(x.begin(), x.end()), yi(y.begin(), y.end());
    EXPECT_EQ(replay(xi, yi, *ops), 72000);
    EXPECT_TRUE(deletionsFirst(*ops));
}

TEST(Myers, StopsWhenInterrupted) {
    std::vector<std::int32_t> a(2000), b(2000);
    for (int i = 0; i < 2000; ++i) a[i] = i, b[i] = i + 5000;
    std::atomic<bool> flag{true};
    EXPECT_FALSE(myers(a, b, &flag));
    flag = false;
    auto ops = myers(a, b, &flag);
    ASSERT_TRUE(ops);
    EXPECT_EQ(ops->size(), 4000u);
}

// 3,000 lines each side, all different: 6,000 steps. Full copies of V would hold 6,001 x 12,002
// integers (about 290 MB at 4 bytes); the windows hold 18 million (72 MB).
TEST(Myers, DistantInputsStayWithinWindowedMemory) {
    const int n = 3000;
    std::vector<std::int32_t> a(n), b(n);
    for (int i = 0; i < n; ++i) a[i] = i, b[i] = n + i;
    auto ops = myers(a, b);
    ASSERT_TRUE(ops);
    ASSERT_EQ(ops->size(), 2u * n);
    EXPECT_EQ((*ops)[0].kind, '-');
    EXPECT_EQ((*ops)[2 * n - 1].kind, '+');
}

TEST(DiffRanges, Texts) {
    EXPECT_EQ(diffRange(3, 3), "3");
    EXPECT_EQ(diffRange(3, 5), "3,5");
    EXPECT_EQ(hunkRange(3, 1), "3");
    EXPECT_EQ(hunkRange(6, 0), "5,0");
    EXPECT_EQ(hunkRange(1, 0), "0,0");
    EXPECT_EQ(hunkRange(6, 2), "6,2");
    EXPECT_EQ(diffTime(std::nullopt), "0001-01-01 00:00:00.000000000 +0000");
}

std::string run(const diffFile& f1, const diffFile& f2, std::int64_t context, diffSettings s = {}) {
    std::vector<std::int32_t> a, b;
    diffKeyIds(f1, f2, s, a, b);
    auto ops = *myers(a, b);
    bufferWriter w;
    if (context < 0)
        diffNormal(f1, f2, ops, w);
    else
        diffUnified(f1, f2, ops, context, w);
    std::string out = w.contents();
    if (context >= 0) out = out.substr(out.find("\n", out.find("\n") + 1) + 1); // no header
    return out;
}

TEST(DiffOutput, NormalFormat) {
    struct Case {
        std::string a, b, want;
    };
    const Case cases[] = {
        {"", "x\ny\n", "0a1,2\n> x\n> y\n"},
        {"a\n", "a", "1c1\n< a\n---\n> a\n\\ No newline at end of file\n"},
        {"a\nb\n", "b\na\n", "1d0\n< a\n2a2\n> a\n"},
        {"a\nb\nc\nd\n", "a\nX\nY\nd\n", "2,3c2,3\n< b\n< c\n---\n> X\n> Y\n"},
        {"a\nb\nc\n", "a\n", "2,3d1\n< b\n< c\n"},
        {"x", "y",
         "1c1\n< x\n\\ No newline at end of file\n---\n> y\n\\ No newline at end of file\n"},
        {"a\r\nb\r\n", "a\nb\n", "1,2c1,2\n< a\r\n< b\r\n---\n> a\n> b\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(file("1", c.a), file("2", c.b), -1), c.want) << c.a << "|" << c.b;
    diffSettings b;
    b.ignoreSpaceChange = true;
    EXPECT_EQ(run(file("1", "a\r\nb\r\n"), file("2", "a\nb\n"), -1, b), "");
}

TEST(DiffOutput, UnifiedHunks) {
    EXPECT_EQ(run(file("1", ""), file("2", "x\ny\n"), 3), "@@ -0,0 +1,2 @@\n+x\n+y\n");
    std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    EXPECT_EQ(run(file("1", ten), file("2", "1\n2\n3\n4\n5\nA\nB\n6\n7\n8\n9\n10\n"), 0),
              "@@ -5,0 +6,2 @@\n+A\n+B\n");
    EXPECT_EQ(run(file("1", "1\n2\n3\n"), file("2", "1\n2\nX\n"), 0), "@@ -3 +3 @@\n-3\n+X\n");
    // Changes at lines 2 and 7 have 4 equal lines between them: joined with context 2, apart
    // with context 1.
    std::string changed = "1\nB\n3\n4\n5\n6\nG\n8\n9\n10\n";
    EXPECT_EQ(run(file("1", ten), file("2", changed), 2),
              "@@ -1,9 +1,9 @@\n 1\n-2\n+B\n 3\n 4\n 5\n 6\n-7\n+G\n 8\n 9\n");
    std::string apart = run(file("1", ten), file("2", changed), 1);
    EXPECT_EQ(apart, "@@ -1,3 +1,3 @@\n 1\n-2\n+B\n 3\n@@ -6,3 +6,3 @@\n 6\n-7\n+G\n 8\n");
    // A context past every length, even the largest, gives one hunk over all steps.
    EXPECT_EQ(run(file("1", ten), file("2", changed), INT64_MAX).substr(0, 16), "@@ -1,10 +1,10 @");
    EXPECT_EQ(run(file("1", "a\n"), file("2", "a"), 3),
              "@@ -1 +1 @@\n-a\n+a\n\\ No newline at end of file\n");
}

TEST(DiffOutput, UnifiedHeader) {
    auto f1 = file("old", "a\n"), f2 = file("new", "b\n");
    std::vector<std::int32_t> a, b;
    diffKeyIds(f1, f2, {}, a, b);
    bufferWriter w;
    diffUnified(f1, f2, *myers(a, b), 3, w);
    EXPECT_EQ(w.contents(), "--- old\t0001-01-01 00:00:00.000000000 +0000\n"
                            "+++ new\t0001-01-01 00:00:00.000000000 +0000\n"
                            "@@ -1 +1 @@\n-a\n+b\n");
}

} // namespace
} // namespace ombrel
