// A sequence that copies in time proportional to its size over a few thousand elements and
// changes in time proportional to what changed: the elements sit in chunks, the chunks in
// groups, and both are shared between copies. A change copies only the group and the chunks it
// touches (one held by this sequence alone is changed in place), and a copy is a short list of
// groups. The vi editor keeps its lines and line ids in these, so that every undo snapshot
// shares all but a few chunks with the text and costs little more than one chunk. A chunk is a
// vector of the elements unless the sequence is given a chunk type of its own (IdChunk).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quillo {

// What a sequence changes in a chunk of its own: element i becomes v; count elements from off
// on become the items.
template <class T> void chunkSet(std::vector<T>& c, std::size_t i, T v) {
    c[i] = std::move(v);
}
template <class T>
void chunkSplice(std::vector<T>& c, std::size_t off, std::size_t count, std::vector<T>& items) {
    auto at = c.begin() + std::ptrdiff_t(off);
    std::size_t common = std::min(count, items.size());
    std::move(items.begin(), items.begin() + std::ptrdiff_t(common), at);
    at += std::ptrdiff_t(common);
    if (count > common)
        c.erase(at, at + std::ptrdiff_t(count - common));
    else
        c.insert(at, std::make_move_iterator(items.begin() + std::ptrdiff_t(common)),
                 std::make_move_iterator(items.end()));
}

// A chunk of line ids that holds a run of consecutive ids (as a text just read has) as its
// first id and count alone, and any other ids one by one.
class IdChunk {
  public:
    IdChunk() = default;
    explicit IdChunk(std::vector<std::uint64_t> ids) : v_(std::move(ids)) { settle(); }
    template <class It> IdChunk(It first, It last) : v_(first, last) { settle(); }
    static IdChunk run(std::uint64_t first, std::size_t n) {
        IdChunk c;
        c.first_ = first;
        c.n_ = n;
        return c;
    }
    std::size_t size() const { return v_.empty() ? n_ : v_.size(); }
    bool empty() const { return size() == 0; }
    std::uint64_t operator[](std::size_t i) const { return v_.empty() ? first_ + i : v_[i]; }
    std::uint64_t front() const { return (*this)[0]; }
    std::uint64_t back() const { return (*this)[size() - 1]; }
    friend void chunkSet(IdChunk& c, std::size_t i, std::uint64_t v) {
        c.expand();
        c.v_[i] = v;
        c.settle();
    }
    friend void chunkSplice(IdChunk& c, std::size_t off, std::size_t count,
                            std::vector<std::uint64_t>& items) {
        c.expand();
        quillo::chunkSplice(c.v_, off, count, items);
        c.settle();
    }

  private:
    void expand() {
        if (!v_.empty() || n_ == 0) return;
        v_.resize(n_);
        for (std::size_t i = 0; i < n_; ++i) v_[i] = first_ + i;
    }
    void settle() {
        for (std::size_t i = 1; i < v_.size(); ++i)
            if (v_[i] != v_[0] + i) return;
        n_ = v_.size();
        first_ = n_ ? v_[0] : 0;
        std::vector<std::uint64_t>().swap(v_);
    }
    std::uint64_t first_ = 0;
    std::size_t n_ = 0;
    std::vector<std::uint64_t> v_; // empty: the run first_ .. first_ + n_ - 1
};

template <class T, class Chunk = std::vector<T>> class Seq {
    using ChunkPtr = std::shared_ptr<Chunk>;
    struct Group {
        std::vector<ChunkPtr> chunks;
        std::vector<std::size_t> ends; // the index after each chunk's last element, in the group
        std::size_t size() const { return ends.empty() ? 0 : ends.back(); }
        std::size_t startOf(std::size_t k) const { return k == 0 ? 0 : ends[k - 1]; }
    };
    using GroupPtr = std::shared_ptr<Group>;
    // A chunk's place: its group, its index there, and the indices of its first element and
    // of the one after its last.
    struct Place {
        std::size_t g = 0, k = 0, lo = 0, hi = 0;
    };

  public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    // A const T& for a chunk of elements, a T for a chunk that makes them.
    using reference = decltype(std::declval<const Chunk&>()[0]);
    using const_reference = reference;

    // A one-line change copies a chunk, its group's chunk list and the list of groups: for a
    // text of a million and a half lines, about 4, 1.5 and 1 KB of line pointers.
    static constexpr std::size_t chunkMax = 512;
    static constexpr std::size_t groupMax = 64;

    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = Seq::reference;

        const_iterator() = default;
        const_iterator(const Seq* s, std::size_t i) : s_(s), i_(i) {}
        reference operator*() const {
            if (i_ < lo_ || i_ >= hi_) locate();
            return (*chunk_)[i_ - lo_];
        }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            auto t = *this;
            ++i_;
            return t;
        }
        const_iterator& operator--() {
            --i_;
            return *this;
        }
        const_iterator operator--(int) {
            auto t = *this;
            --i_;
            return t;
        }
        const_iterator& operator+=(difference_type n) {
            i_ = std::size_t(difference_type(i_) + n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
        friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
        friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return difference_type(a.i_) - difference_type(b.i_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.i_ == b.i_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.i_ <=> b.i_;
        }
        std::size_t index() const { return i_; }

      private:
        void locate() const {
            Place p = s_->placeOf(i_);
            chunk_ = s_->chunkAt(p).get();
            lo_ = p.lo;
            hi_ = p.hi;
        }
        const Seq* s_ = nullptr;
        std::size_t i_ = 0;
        mutable const Chunk* chunk_ = nullptr;
        mutable std::size_t lo_ = 0, hi_ = 0;
    };
    using iterator = const_iterator;

    Seq() = default;
    Seq(std::initializer_list<T> items) : Seq(std::vector<T>(items)) {}
    explicit Seq(std::vector<T> items) { replace(0, 0, std::move(items)); }
    template <class It> Seq(It first, It last) : Seq(std::vector<T>(first, last)) {}

    // The chunks as they stand, each of at most chunkMax elements (empty ones are left out),
    // grouped in order: a text made a chunk at a time is not moved again.
    template <class C = std::vector<T>> static Seq fromChunks(std::vector<C> chunks) {
        Seq s;
        for (auto& c : chunks) {
            if (c.empty()) continue;
            if (s.groups_.empty() || s.groups_.back()->chunks.size() == groupMax) {
                s.ends_.push_back(s.size());
                s.groups_.push_back(std::make_shared<Group>());
            }
            Group& g = *s.groups_.back();
            std::size_t n = c.size();
            g.ends.push_back(g.size() + n);
            g.chunks.push_back(std::make_shared<Chunk>(std::move(c)));
            s.ends_.back() += n;
        }
        return s;
    }

    std::size_t size() const { return ends_.empty() ? 0 : ends_.back(); }
    bool empty() const { return size() == 0; }
    reference operator[](std::size_t i) const {
        Place p = placeOf(i);
        return (*chunkAt(p))[i - p.lo];
    }
    reference front() const { return groups_.front()->chunks.front()->front(); }
    reference back() const { return groups_.back()->chunks.back()->back(); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    std::vector<T> vec(std::size_t a, std::size_t b) const {
        return std::vector<T>(begin() + difference_type(a), begin() + difference_type(b));
    }
    std::vector<T> vec() const { return vec(0, size()); }

    void set(std::size_t i, T v) {
        Place p = placeOf(i);
        chunkSet(ownChunk(ownGroup(p.g), p.k), i - p.lo, std::move(v));
    }
    void clear() {
        groups_.clear();
        ends_.clear();
    }
    void push_back(T v) { insert(size(), std::vector<T>{std::move(v)}); }
    template <class... A> void emplace_back(A&&... a) { push_back(T(std::forward<A>(a)...)); }
    void insert(std::size_t at, std::vector<T> items) { replace(at, at, std::move(items)); }
    void erase(std::size_t a, std::size_t b) { replace(a, b, {}); }

    // Elements a .. b-1 become the items.
    void replace(std::size_t a, std::size_t b, std::vector<T> items) {
        if (a == b && items.empty()) return;
        if (groups_.empty()) {
            rebuild({0, 0, 0, 0}, {0, 0, 0, 0}, false, std::move(items));
            return;
        }
        Place pa = a < size() ? placeOf(a) : lastPlace();
        Place pb = b > a ? placeOf(b - 1) : pa;
        std::size_t result = (pb.hi - pa.lo) - (b - a) + items.size();
        if (pa.g == pb.g && pa.k == pb.k && result >= chunkMax / 4 && result <= chunkMax) {
            Group& grp = ownGroup(pa.g);
            chunkSplice(ownChunk(grp, pa.k), a - pa.lo, b - a, items);
            for (std::size_t k = pa.k; k < grp.ends.size(); ++k)
                grp.ends[k] = grp.ends[k] - (b - a) + items.size();
            for (std::size_t g = pa.g; g < ends_.size(); ++g)
                ends_[g] = ends_[g] - (b - a) + items.size();
            return;
        }
        // A small remainder joins a neighbouring chunk so that chunks do not dwindle.
        if (result < chunkMax / 4) {
            if (pb.hi < size())
                pb = placeOf(pb.hi);
            else if (pa.lo > 0)
                pa = placeOf(pa.lo - 1);
        }
        std::vector<T> buf;
        buf.reserve(pb.hi - pa.lo - (b - a) + items.size());
        const_iterator it = begin();
        std::copy(it + difference_type(pa.lo), it + difference_type(a), std::back_inserter(buf));
        std::move(items.begin(), items.end(), std::back_inserter(buf));
        std::copy(it + difference_type(b), it + difference_type(pb.hi), std::back_inserter(buf));
        rebuild(pa, pb, true, std::move(buf));
    }

    bool operator==(const Seq& o) const {
        return size() == o.size() && std::equal(begin(), end(), o.begin());
    }
    friend bool operator==(const Seq& s, const std::vector<T>& v) {
        return s.size() == v.size() && std::equal(v.begin(), v.end(), s.begin());
    }

    // The index ranges [first, last) of this sequence held in chunks that the other does not
    // share: everything outside them is, element for element, the other's storage. A copy
    // kept at some point in time thus tells cheaply what has changed since (a chunk shared
    // between the two is never changed in place). Groups both hold are passed over whole.
    std::vector<std::pair<std::size_t, std::size_t>> changedSince(const Seq& old) const {
        std::unordered_set<const Group*> mine, theirs;
        for (auto& g : groups_) mine.insert(g.get());
        std::unordered_set<const Chunk*> known;
        for (auto& g : old.groups_) {
            theirs.insert(g.get());
            if (!mine.count(g.get()))
                for (auto& c : g->chunks) known.insert(c.get());
        }
        std::vector<std::pair<std::size_t, std::size_t>> out;
        auto add = [&](std::size_t lo, std::size_t hi) {
            if (!out.empty() && out.back().second == lo)
                out.back().second = hi;
            else
                out.emplace_back(lo, hi);
        };
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            const Group& grp = *groups_[g];
            if (theirs.count(&grp)) continue;
            std::size_t base = groupStart(g);
            for (std::size_t k = 0; k < grp.chunks.size(); ++k)
                if (!known.count(grp.chunks[k].get()))
                    add(base + grp.startOf(k), base + grp.ends[k]);
        }
        return out;
    }
    // How many leading and trailing elements this sequence holds in the very chunks the other
    // holds them in, at the same offsets: elements known equal without comparing them. Costs
    // a step per chunk or shared group, not per element.
    std::pair<std::size_t, std::size_t> sharedEnds(const Seq& old) const {
        std::size_t head = 0;
        {
            std::size_t g = 0, k = 0, h = 0, j = 0;
            while (g < groups_.size() && h < old.groups_.size()) {
                const Group &x = *groups_[g], &y = *old.groups_[h];
                if (k == 0 && j == 0 && &x == &y) {
                    head = ends_[g];
                    ++g, ++h;
                    continue;
                }
                if (x.chunks[k] != y.chunks[j]) break;
                head += x.chunks[k]->size();
                if (++k == x.chunks.size()) ++g, k = 0;
                if (++j == y.chunks.size()) ++h, j = 0;
            }
        }
        // From the back, over what the head has not taken in either sequence.
        std::size_t tail = 0;
        std::size_t g = groups_.size(), h = old.groups_.size(), k = 0, j = 0;
        if (g == 0 || h == 0) return {head, 0};
        --g, --h;
        k = groups_[g]->chunks.size() - 1;
        j = old.groups_[h]->chunks.size() - 1;
        while (true) {
            const Group &x = *groups_[g], &y = *old.groups_[h];
            std::size_t xs = groupStart(g), ys = old.groupStart(h);
            bool stepGroup = false;
            if (k + 1 == x.chunks.size() && j + 1 == y.chunks.size() && &x == &y && xs >= head &&
                ys >= head) {
                tail += x.size();
                stepGroup = true;
            } else {
                if (x.chunks[k] != y.chunks[j] || xs + x.startOf(k) < head ||
                    ys + y.startOf(j) < head)
                    break;
                tail += x.chunks[k]->size();
            }
            bool endX = stepGroup || k == 0, endY = stepGroup || j == 0;
            if ((endX && g == 0) || (endY && h == 0)) break;
            if (endX) {
                --g;
                k = groups_[g]->chunks.size() - 1;
            } else
                --k;
            if (endY) {
                --h;
                j = old.groups_[h]->chunks.size() - 1;
            } else
                --j;
        }
        return {head, tail};
    }
    std::size_t chunkCount() const {
        std::size_t n = 0;
        for (auto& g : groups_) n += g->chunks.size();
        return n;
    }
    // The sizes of the chunks, group by group.
    std::vector<std::vector<std::size_t>> shape() const {
        std::vector<std::vector<std::size_t>> out;
        for (auto& g : groups_) {
            out.emplace_back();
            for (auto& c : g->chunks) out.back().push_back(c->size());
        }
        return out;
    }

  private:
    std::size_t groupStart(std::size_t g) const { return g == 0 ? 0 : ends_[g - 1]; }
    Place placeOf(std::size_t i) const {
        Place p;
        p.g = std::size_t(std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin());
        const Group& grp = *groups_[p.g];
        std::size_t base = groupStart(p.g);
        p.k = std::size_t(std::upper_bound(grp.ends.begin(), grp.ends.end(), i - base) -
                          grp.ends.begin());
        p.lo = base + grp.startOf(p.k);
        p.hi = base + grp.ends[p.k];
        return p;
    }
    Place lastPlace() const { return placeOf(size() - 1); }
    const ChunkPtr& chunkAt(const Place& p) const { return groups_[p.g]->chunks[p.k]; }
    Group& ownGroup(std::size_t g) {
        if (groups_[g].use_count() > 1) groups_[g] = std::make_shared<Group>(*groups_[g]);
        return *groups_[g];
    }
    Chunk& ownChunk(Group& grp, std::size_t k) {
        if (grp.chunks[k].use_count() > 1) grp.chunks[k] = std::make_shared<Chunk>(*grp.chunks[k]);
        return *grp.chunks[k];
    }
    // The chunks from the one at place a to the one at place b (none when !span) become the
    // items, cut into chunks of even size; their groups are cut anew the same way, a small
    // remainder joining a neighbouring group.
    void rebuild(Place a, Place b, bool span, std::vector<T> items) {
        std::vector<ChunkPtr> list;
        std::size_t ga = a.g, gb = span ? b.g + 1 : a.g; // the groups replaced: ga .. gb-1
        if (span) {
            const Group& first = *groups_[ga];
            list.assign(first.chunks.begin(), first.chunks.begin() + difference_type(a.k));
        }
        std::size_t n = items.size();
        std::size_t pieces = (n + chunkMax - 1) / chunkMax;
        for (std::size_t p = 0, at = 0; p < pieces; ++p) {
            std::size_t len = (n - at) / (pieces - p);
            auto first = items.begin() + difference_type(at);
            list.push_back(
                std::make_shared<Chunk>(std::make_move_iterator(first),
                                        std::make_move_iterator(first + difference_type(len))));
            at += len;
        }
        if (span) {
            const Group& last = *groups_[b.g];
            list.insert(list.end(), last.chunks.begin() + difference_type(b.k + 1),
                        last.chunks.end());
        }
        if (list.size() < groupMax / 4) {
            if (gb < groups_.size()) {
                auto& next = groups_[gb++]->chunks;
                list.insert(list.end(), next.begin(), next.end());
            } else if (ga > 0) {
                auto& prev = groups_[--ga]->chunks;
                list.insert(list.begin(), prev.begin(), prev.end());
            }
        }
        std::size_t count = list.size();
        std::size_t parts = (count + groupMax - 1) / groupMax;
        std::vector<GroupPtr> made;
        made.reserve(parts);
        for (std::size_t p = 0, at = 0; p < parts; ++p) {
            std::size_t len = (count - at) / (parts - p);
            auto grp = std::make_shared<Group>();
            grp->chunks.assign(std::make_move_iterator(list.begin() + difference_type(at)),
                               std::make_move_iterator(list.begin() + difference_type(at + len)));
            std::size_t end = 0;
            for (auto& c : grp->chunks) grp->ends.push_back(end += c->size());
            made.push_back(std::move(grp));
            at += len;
        }
        groups_.erase(groups_.begin() + difference_type(ga), groups_.begin() + difference_type(gb));
        groups_.insert(groups_.begin() + difference_type(ga), made.begin(), made.end());
        ends_.resize(groups_.size());
        for (std::size_t g = ga; g < groups_.size(); ++g)
            ends_[g] = groupStart(g) + groups_[g]->size();
    }

    std::vector<GroupPtr> groups_;
    std::vector<std::size_t> ends_; // the index after each group's last element
};

} // namespace quillo
