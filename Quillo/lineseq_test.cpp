#include "Quillo/lineseq.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <unordered_set>

#include "Quillo/editor.hpp"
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

// The index after each group's last element.
std::vector<std::size_t> groupEnds(const Seq<int>& seq) {
    std::vector<std::size_t> out;
    std::size_t end = 0;
    for (auto& g : seq.shape()) {
        for (std::size_t c : g) end += c;
        out.push_back(end);
    }
    return out;
}

// Splices that split, merge, drop and re-cut groups, each against a vector model and a copy
// taken just before it: the copy keeps its contents, the sizes stay within bounds, and
// changedSince and sharedEnds tell the very storage the copy holds, across group boundaries.
TEST(SeqTest, GroupsSplitMergeAndStayShared) {
    constexpr std::size_t C = Seq<int>::chunkMax, G = Seq<int>::groupMax, full = C * G;
    std::vector<int> model(4 * full + 1234);
    for (std::size_t i = 0; i < model.size(); ++i) model[i] = int(i);
    Seq<int> seq(model);
    ASSERT_EQ(seq.shape().size(), 5u);
    int next = -1;
    enum where { front, back, boundary };
    struct at {
        where w;
        std::size_t group; // boundary: the end of this group (or of the last)
        std::ptrdiff_t off;
    };
    constexpr auto chunk = std::ptrdiff_t(C);
    struct {
        const char* name;
        at from, to; // the elements erased
        std::size_t inserted;
        bool set;
    } cases[] = {
        // clang-format off
        {"one element set", {boundary, 1, 17}, {boundary, 1, 18}, 1, true},
        {"a few inserted inside a chunk", {boundary, 0, 40}, {boundary, 0, 40}, 3, false},
        {"erase across a group boundary", {boundary, 1, -700}, {boundary, 1, 700}, 0, false},
        {"erase to just past a boundary", {boundary, 0, -3}, {boundary, 0, 3}, 0, false},
        {"more than a group inserted: groups split", {boundary, 2, 0}, {boundary, 2, 0}, full + 77, false},
        {"whole groups erased", {boundary, 0, -5}, {boundary, 2, 5}, 0, false},
        {"all but a few chunks of a group erased: groups merge", {boundary, 0, 10}, {boundary, 1, -3 * chunk}, 0, false},
        {"three groups replaced by a few", {boundary, 0, -chunk}, {boundary, 3, 0}, 5, false},
        {"inserted at the front", {front, 0, 0}, {front, 0, 0}, 2 * C + 1, false},
        {"appended", {back, 0, 0}, {back, 0, 0}, C / 3, false},
        {"the last element set", {back, 0, -1}, {back, 0, 0}, 1, true},
        {"all but the ends erased", {front, 0, 2}, {back, 0, -2}, 0, false},
        {"everything erased", {front, 0, 0}, {back, 0, 0}, 0, false},
        {"built again from empty", {front, 0, 0}, {front, 0, 0}, 3 * full, false},
        // clang-format on
    };
    std::vector<std::pair<Seq<int>, std::vector<int>>> kept;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ends = groupEnds(seq);
        auto resolve = [&](at p) {
            std::size_t base = p.w == front  ? 0
                               : p.w == back ? model.size()
                                             : ends[std::min(p.group, ends.size() - 1)];
            return std::size_t(std::ptrdiff_t(base) + p.off);
        };
        std::size_t a = resolve(c.from), b = std::max(a, resolve(c.to));
        std::vector<int> items(c.inserted);
        for (int& x : items) x = next--;
        Seq<int> before = seq;
        std::vector<int> was = model;
        if (c.set)
            seq.set(a, items[0]);
        else
            seq.replace(a, b, items);
        model.erase(model.begin() + std::ptrdiff_t(a), model.begin() + std::ptrdiff_t(b));
        model.insert(model.begin() + std::ptrdiff_t(a), items.begin(), items.end());
        ASSERT_TRUE(seq == model);
        ASSERT_TRUE(before == was);
        kept.emplace_back(before, was);

        auto shape = seq.shape();
        std::size_t chunks = seq.chunkCount();
        for (auto& g : shape) {
            if (shape.size() > 1) {
                EXPECT_GE(g.size(), G / 4);
            }
            EXPECT_LE(g.size(), G);
            for (std::size_t n : g) {
                if (chunks > 1) {
                    EXPECT_GE(n, C / 4);
                }
                EXPECT_LE(n, C);
            }
        }

        // Outside the changed ranges every element is the copy's own; the ranges cover little
        // more than the change.
        std::unordered_set<const int*> old;
        for (std::size_t i = 0; i < before.size(); ++i) old.insert(&before[i]);
        auto changed = seq.changedSince(before);
        std::size_t total = 0, r = 0, foreign = 0;
        for (auto [lo, hi] : changed) total += hi - lo;
        for (std::size_t i = 0; i < seq.size(); ++i) {
            while (r < changed.size() && changed[r].second <= i) ++r;
            if (r < changed.size() && changed[r].first <= i) continue;
            foreign += !old.count(&seq[i]);
        }
        EXPECT_EQ(foreign, 0u);
        EXPECT_LE(total, items.size() + 3 * C);

        auto [head, tail] = seq.sharedEnds(before);
        EXPECT_LE(head, a);
        EXPECT_LE(tail, model.size() - a - items.size());
        EXPECT_GE(head + tail + items.size() + 3 * C, seq.size());
        std::size_t moved = 0;
        for (std::size_t i = 0; i < head; ++i) moved += &seq[i] != &before[i];
        for (std::size_t i = 1; i <= tail; ++i)
            moved += &seq[seq.size() - i] != &before[before.size() - i];
        EXPECT_EQ(moved, 0u);
        auto [bh, bt] = before.sharedEnds(seq); // undo: back to the copy
        EXPECT_EQ(bh, head);
        EXPECT_EQ(bt, tail);
    }
    for (auto& [s, v] : kept) EXPECT_TRUE(s == v);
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
        // About the longest line held in the line itself.
        {U"seven77", true, true},
        {U"eight888", true, true},
        {U"sev\u00e9n77", true, false},
        {U"eig\u00e9ht88", true, false},
        // Lengths about where the header's short length field ends.
        {std::u32string(0xFFFE, U'a'), true, true},
        {std::u32string(0xFFFF, U'a'), true, true},
        {std::u32string(0x10000, U'\u00e9'), true, false},
        {std::u32string(0xFFFF, U'\u4e2d'), false, false},
        {std::u32string(70000, U'\u4e2d') + U"z", false, false},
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
    std::string longBytes(100000, 'q');
    longBytes[0] = 'a', longBytes.back() = 'z';
    EXPECT_EQ(encodeFile(std::vector<Line>{Line::narrow(longBytes), Line::narrow("b")}, false),
              longBytes + "\nb\n");
}

// Random edits of a text read from a file, against a plain vector of the lines' bytes and one
// of their ids: lines of every form (short ones in the word, a file's ASCII lines in the
// store's blocks, wide, raw and long ones), copies of lines moved about, runs of ids split
// and joined. Every copy taken along the way (as undo keeps them) must still hold what the
// vectors held then, after the store and the lines they came from have gone.
TEST(LineTest, RandomEditsMatchVectorsOfBytesAndIds) {
    std::mt19937 rng(11);
    auto randomLine = [&] {
        static const std::string_view pieces[] = {
            "a", "bc", "line 01", "\xe2\x82\xac", "\xff", "\r", {"\0", 1}, "tab\t", "caf\xc3\xa9"};
        std::string s;
        std::size_t n = rng() % 4 == 0 ? rng() % 40 : rng() % 4;
        for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
        if (rng() % 400 == 0) s += std::string(70000 + rng() % 100, 'q');
        return s;
    };
    std::vector<std::string> model;
    std::string file;
    for (int i = 0; i < 3000; ++i) {
        model.push_back(randomLine());
        file += model.back() + "\n";
    }
    model.push_back(randomLine()); // the last line may have no line end
    file += model.back();
    if (model.back().empty()) model.pop_back();
    LineSeq lines;
    {
        fileDecoder dec;
        for (std::size_t at = 0; at < file.size(); at += 4096)
            dec.add(std::string_view(file).substr(at, 4096));
        lines = LineSeq::fromChunks(dec.finish().chunks);
    }
    auto bytesOf = [](const Line& l) {
        std::string s;
        appendLine(s, l);
        return s;
    };
    std::vector<std::uint64_t> idModel(lines.size());
    std::vector<IdChunk> runs;
    for (std::size_t at = 0; at < lines.size(); at += IDSeq::chunkMax)
        runs.push_back(IdChunk::run(at + 1, std::min(IDSeq::chunkMax, lines.size() - at)));
    IDSeq ids = IDSeq::fromChunks(std::move(runs));
    for (std::size_t i = 0; i < idModel.size(); ++i) idModel[i] = i + 1;
    std::uint64_t lastID = idModel.size();
    auto matches = [&](const LineSeq& l, const IDSeq& d, const std::vector<std::string>& m,
                       const std::vector<std::uint64_t>& dm) {
        if (l.size() != m.size() || d.size() != dm.size()) return false;
        for (std::size_t i = 0; i < m.size(); ++i)
            if (bytesOf(l[i]) != m[i] || d[i] != dm[i]) return false;
        return true;
    };
    ASSERT_TRUE(matches(lines, ids, model, idModel));
    struct kept {
        LineSeq lines;
        IDSeq ids;
        std::vector<std::string> model;
        std::vector<std::uint64_t> idModel;
    };
    std::vector<kept> snapshots;
    for (int step = 0; step < 1000; ++step) {
        std::size_t n = model.size();
        std::size_t a = n ? rng() % (n + 1) : 0;
        std::size_t b = a + (n > a ? rng() % std::min<std::size_t>(n - a + 1, 700) : 0);
        std::vector<Line> add;
        std::vector<std::string> addModel;
        LineStore store;
        std::size_t count = rng() % 3 == 0 ? rng() % 800 : rng() % 3;
        for (std::size_t i = 0; i < count; ++i) {
            std::string s = randomLine();
            switch (rng() % 4) {
            case 0:
                add.push_back(Line::narrow(s));
                break; // bytes as code points
            case 1:
                add.push_back(Line(runesOf(s)));
                break; // decoded
            case 2:
                add.push_back(store.narrow(s, false));
                break; // in a store's block
            default:
                if (n == 0) continue;
                std::size_t from = rng() % n; // a line copied from elsewhere
                add.push_back(lines[from]);
                addModel.push_back(model[from]);
                continue;
            }
            addModel.push_back(bytesOf(add.back()));
        }
        // Line for line, ids stay; else the first lines keep theirs and the rest get new ones.
        std::vector<std::uint64_t> addIds;
        for (std::size_t i = 0; i < add.size(); ++i)
            addIds.push_back(i < b - a ? idModel[a + i] : ++lastID);
        if (rng() % 8 == 0 && n > 0) {
            std::size_t i = rng() % n;
            Line l = Line::narrow(randomLine());
            model[i] = bytesOf(l);
            lines.set(i, std::move(l));
        } else {
            lines.replace(a, b, std::move(add));
            ids.replace(a, b, addIds);
            model.erase(model.begin() + std::ptrdiff_t(a), model.begin() + std::ptrdiff_t(b));
            model.insert(model.begin() + std::ptrdiff_t(a), addModel.begin(), addModel.end());
            idModel.erase(idModel.begin() + std::ptrdiff_t(a), idModel.begin() + std::ptrdiff_t(b));
            idModel.insert(idModel.begin() + std::ptrdiff_t(a), addIds.begin(), addIds.end());
        }
        if (step % 50 == 0) {
            ASSERT_TRUE(matches(lines, ids, model, idModel)) << step;
            snapshots.push_back({lines, ids, model, idModel});
            if (snapshots.size() > 8) snapshots.erase(snapshots.begin() + long(rng() % 8));
        }
        if (n > 0) {
            std::size_t i = rng() % std::min(n, model.size());
            ASSERT_EQ(bytesOf(lines[i]), model[i]) << step;
            ASSERT_EQ(ids[i], idModel[i]) << step;
        }
    }
    EXPECT_TRUE(matches(lines, ids, model, idModel));
    lines = {};
    for (auto& s : snapshots) EXPECT_TRUE(matches(s.lines, s.ids, s.model, s.idModel));
}

} // namespace
} // namespace quillo
