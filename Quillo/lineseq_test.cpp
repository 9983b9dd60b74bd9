#include "Quillo/lineseq.hpp"

#include <gtest/gtest.h>

#include <random>

#include "Quillo/fileformat.hpp"

namespace quillo {
namespace {

// Random splices, sets and copies against a plain vector: every copy taken along the way must
// still hold what the vector held when it was taken.
TEST(SeqTest, SplicesMatchAVectorAndCopiesKeepTheirContents) {
    std::mt19937 rng(7);
    std::vector<int> model;
    Seq<int> seq;
    std::vector<std::pair<Seq<int>, std::vector<int>>> kept;
    int next = 0;
    for (int step = 0; step < 3000; ++step) {
        std::size_t n = model.size();
        std::size_t a = n ? rng() % (n + 1) : 0;
        std::size_t b = a + (n > a ? rng() % std::min<std::size_t>(n - a + 1, 5000) : 0);
        std::vector<int> items(rng() % 3 == 0 ? rng() % 6000 : rng() % 4);
        for (int& x : items) x = next++;
        if (rng() % 4 == 0 && n > 0) {
            std::size_t i = rng() % n;
            seq.set(i, next);
            model[i] = next++;
        } else {
            seq.replace(a, b, items);
            model.erase(model.begin() + std::ptrdiff_t(a), model.begin() + std::ptrdiff_t(b));
            model.insert(model.begin() + std::ptrdiff_t(a), items.begin(), items.end());
        }
        ASSERT_EQ(seq.size(), model.size()) << step;
        if (step % 100 == 0) {
            ASSERT_TRUE(seq == model) << step;
            kept.emplace_back(seq, model);
        }
        if (!model.empty()) {
            std::size_t i = rng() % model.size();
            ASSERT_EQ(seq[i], model[i]) << step;
        }
    }
    for (auto& [s, v] : kept) EXPECT_TRUE(s == v);
    EXPECT_TRUE(seq == model);
}

TEST(SeqTest, AChangeCopiesOnlyTheChunksItTouches) {
    std::vector<int> v(100000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = int(i);
    Seq<int> seq(v);
    Seq<int> before = seq;
    EXPECT_TRUE(seq.changedSince(before).empty());

    seq.set(50000, -1);
    auto changed = seq.changedSince(before);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_LE(changed[0].first, 50000u);
    EXPECT_GT(changed[0].second, 50000u);
    EXPECT_LE(changed[0].second - changed[0].first, Seq<int>::chunkMax);
    EXPECT_EQ(before[50000], 50000); // the copy kept its chunk

    seq.insert(10, {1, 2, 3});
    seq.erase(90000, 90001);
    changed = seq.changedSince(before);
    std::size_t total = 0;
    for (auto [lo, hi] : changed) total += hi - lo;
    EXPECT_LE(total, 3 * Seq<int>::chunkMax);
    // Everything outside the ranges is the old storage, shifted by the three inserted.
    for (std::size_t i = 0, r = 0; i < seq.size(); i += 997) {
        while (r < changed.size() && changed[r].second <= i) ++r;
        if (r < changed.size() && changed[r].first <= i) continue;
        EXPECT_EQ(seq[i], int(i < 10 ? i : i < 90003 ? i - 3 : i - 2)) << i;
    }
}

// The ends held in the same chunks are never more than what is really equal, after changes,
// undo to an older copy, and a sequence built afresh with equal contents.
TEST(SeqTest, SharedEndsAreEqualEndsAndCoverAllButTheChange) {
    std::vector<int> v(60000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = int(i);
    Seq<int> base(v);
    auto check = [](const Seq<int>& now, const Seq<int>& old) {
        auto [head, tail] = now.sharedEnds(old);
        EXPECT_LE(head + tail, std::min(now.size(), old.size()));
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < head; ++i) wrong += now[i] != old[i];
        for (std::size_t i = 0; i < tail; ++i)
            wrong += now[now.size() - 1 - i] != old[old.size() - 1 - i];
        EXPECT_EQ(wrong, 0u) << head << " " << tail;
        return head + tail;
    };
    EXPECT_EQ(check(base, base), base.size());
    Seq<int> set = base;
    set.set(30000, -1);
    EXPECT_GE(check(set, base), base.size() - Seq<int>::chunkMax);
    EXPECT_EQ(check(base, set), check(set, base)); // as undo goes back to the older copy
    Seq<int> grown = set;
    grown.insert(100, std::vector<int>(5000, 7)); // a chunk's worth and more: chunks re-cut
    grown.erase(50000, 50001);
    EXPECT_GE(check(grown, set), 9000u);
    check(set, grown);
    Seq<int> shrunk = base;
    shrunk.erase(0, 59000);
    check(shrunk, base);
    check(base, shrunk);
    EXPECT_EQ(Seq<int>(v).sharedEnds(base), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(Seq<int>().sharedEnds(base), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST(SeqTest, ManyDeletesDoNotLeaveTinyChunks) {
    Seq<int> seq(std::vector<int>(50000, 1));
    for (int k = 0; k < 49000; ++k)
        seq.erase(std::size_t(k * 7919) % seq.size(), std::size_t(k * 7919) % seq.size() + 1);
    EXPECT_EQ(seq.size(), 1000u);
    EXPECT_LE(seq.chunkCount(), 4u);
    seq.erase(0, seq.size());
    EXPECT_TRUE(seq.empty());
    seq.push_back(5);
    EXPECT_EQ(seq.back(), 5);
}

TEST(LineTest, FormsAndEquality) {
    struct {
        std::u32string text;
        bool narrow, ascii;
    } cases[] = {
        {U"", true, true},
        {U"plain", true, true},
        {U"caf\u00e9", true, false},
        {U"\u4e2d\u6587", false, false},
        {std::u32string(1, rawBase + 0xff) + U"x", false, false},
        {std::u32string(1, U'\0') + U"a", true, true},
    };
    for (auto& c : cases) {
        Line l(c.text);
        EXPECT_EQ(l.str(), c.text);
        EXPECT_EQ(l.size(), c.text.size());
        EXPECT_EQ(l.isNarrow(), c.narrow);
        EXPECT_EQ(l.isAscii(), c.ascii);
        EXPECT_TRUE(l == Line(c.text));
        EXPECT_TRUE(l == std::u32string_view(c.text));
        EXPECT_FALSE(l == Line(c.text + U"\u4e2d"));
        EXPECT_TRUE(std::equal(l.begin(), l.end(), c.text.begin(), c.text.end()));
        Line copy = l;
        EXPECT_TRUE(copy.same(l));
    }
    EXPECT_TRUE(Line::narrow("caf\xe9") == Line(U"caf\u00e9"));
    EXPECT_EQ(encodeFile(std::vector<Line>{Line(U"caf\u00e9"), Line::narrow("ab")}, false),
              "caf\xc3\xa9\nab\n");
}

} // namespace
} // namespace quillo
