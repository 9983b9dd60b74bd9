// A sequence that copies in constant time and changes in time proportional to what changed:
// the elements sit in chunks shared between copies, and a change copies only the chunks it
// touches (a chunk held by this sequence alone is changed in place). The vi editor keeps its
// lines and line ids in these, so that every undo snapshot shares all but a few chunks with
// the text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quillo {

template <class T> class Seq {
    using Chunk = std::vector<T>;
    using ChunkPtr = std::shared_ptr<Chunk>;

  public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using const_reference = const T&;

    // Large enough that the chunk list of a million-line text is a few thousand entries, small
    // enough that copying one chunk for a one-line change stays cheap.
    static constexpr std::size_t chunkMax = 2048;

    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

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
            std::size_t k = s_->chunkOf(i_);
            chunk_ = s_->chunks_[k].get();
            lo_ = s_->startOf(k);
            hi_ = s_->ends_[k];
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

    std::size_t size() const { return ends_.empty() ? 0 : ends_.back(); }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t i) const {
        std::size_t k = chunkOf(i);
        return (*chunks_[k])[i - startOf(k)];
    }
    const T& front() const { return chunks_.front()->front(); }
    const T& back() const { return chunks_.back()->back(); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    std::vector<T> vec(std::size_t a, std::size_t b) const {
        return std::vector<T>(begin() + difference_type(a), begin() + difference_type(b));
    }
    std::vector<T> vec() const { return vec(0, size()); }

    void set(std::size_t i, T v) {
        std::size_t k = chunkOf(i);
        own(k)[i - startOf(k)] = std::move(v);
    }
    void clear() {
        chunks_.clear();
        ends_.clear();
    }
    void push_back(T v) { insert(size(), std::vector<T>{std::move(v)}); }
    template <class... A> void emplace_back(A&&... a) { push_back(T(std::forward<A>(a)...)); }
    void insert(std::size_t at, std::vector<T> items) { replace(at, at, std::move(items)); }
    void erase(std::size_t a, std::size_t b) { replace(a, b, {}); }

    // Elements a .. b-1 become the items.
    void replace(std::size_t a, std::size_t b, std::vector<T> items) {
        if (a == b && items.empty()) return;
        if (chunks_.empty()) {
            rebuild(0, 0, std::move(items));
            return;
        }
        std::size_t ka = a < size() ? chunkOf(a) : chunks_.size() - 1;
        std::size_t kb = b > a ? chunkOf(b - 1) : ka;
        std::size_t lo = startOf(ka), hi = ends_[kb];
        std::size_t result = (hi - lo) - (b - a) + items.size();
        if (ka == kb && result >= chunkMax / 4 && result <= chunkMax) {
            Chunk& c = own(ka);
            auto at = c.begin() + difference_type(a - lo);
            std::size_t common = std::min(b - a, items.size());
            std::move(items.begin(), items.begin() + difference_type(common), at);
            at += difference_type(common);
            if (b - a > common)
                c.erase(at, at + difference_type(b - a - common));
            else
                c.insert(at, std::make_move_iterator(items.begin() + difference_type(common)),
                         std::make_move_iterator(items.end()));
            for (std::size_t k = ka; k < ends_.size(); ++k)
                ends_[k] = ends_[k] - (b - a) + items.size();
            return;
        }
        // A small remainder joins its neighbour so that chunks do not dwindle.
        if (result < chunkMax / 4 && kb + 1 < chunks_.size())
            ++kb;
        else if (result < chunkMax / 4 && ka > 0)
            --ka;
        lo = startOf(ka);
        hi = ends_[kb];
        std::vector<T> buf;
        buf.reserve(hi - lo - (b - a) + items.size());
        const_iterator it = begin();
        std::copy(it + difference_type(lo), it + difference_type(a), std::back_inserter(buf));
        std::move(items.begin(), items.end(), std::back_inserter(buf));
        std::copy(it + difference_type(b), it + difference_type(hi), std::back_inserter(buf));
        rebuild(ka, kb + 1, std::move(buf));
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
    // between the two is never changed in place).
    std::vector<std::pair<std::size_t, std::size_t>> changedSince(const Seq& old) const {
        std::unordered_set<const Chunk*> known;
        for (auto& c : old.chunks_) known.insert(c.get());
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (std::size_t k = 0; k < chunks_.size(); ++k) {
            if (known.count(chunks_[k].get())) continue;
            std::size_t lo = startOf(k);
            if (!out.empty() && out.back().second == lo)
                out.back().second = ends_[k];
            else
                out.emplace_back(lo, ends_[k]);
        }
        return out;
    }
    // How many leading and trailing elements this sequence holds in the very chunks the other
    // holds them in, at the same offsets: elements known equal without comparing them. Costs
    // a step per chunk, not per element.
    std::pair<std::size_t, std::size_t> sharedEnds(const Seq& old) const {
        std::size_t n = chunks_.size(), m = old.chunks_.size(), k = 0;
        while (k < n && k < m && chunks_[k] == old.chunks_[k] && ends_[k] == old.ends_[k]) ++k;
        std::size_t head = k == 0 ? 0 : ends_[k - 1];
        std::size_t j = 0;
        while (j < n - k && j < m - k && chunks_[n - 1 - j] == old.chunks_[m - 1 - j]) ++j;
        std::size_t tail = size() - (j == 0 ? size() : startOf(n - j));
        return {head, tail};
    }
    std::size_t chunkCount() const { return chunks_.size(); }

  private:
    std::size_t chunkOf(std::size_t i) const {
        return std::size_t(std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin());
    }
    std::size_t startOf(std::size_t k) const { return k == 0 ? 0 : ends_[k - 1]; }
    Chunk& own(std::size_t k) {
        if (chunks_[k].use_count() > 1) chunks_[k] = std::make_shared<Chunk>(*chunks_[k]);
        return *chunks_[k];
    }
    // Chunks ka .. kb-1 become the items, cut into chunks of even size.
    void rebuild(std::size_t ka, std::size_t kb, std::vector<T> items) {
        std::size_t n = items.size();
        std::size_t pieces = (n + chunkMax - 1) / chunkMax;
        std::vector<ChunkPtr> made;
        made.reserve(pieces);
        for (std::size_t p = 0, at = 0; p < pieces; ++p) {
            std::size_t len = (n - at) / (pieces - p);
            auto first = items.begin() + difference_type(at);
            made.push_back(
                std::make_shared<Chunk>(std::make_move_iterator(first),
                                        std::make_move_iterator(first + difference_type(len))));
            at += len;
        }
        chunks_.erase(chunks_.begin() + difference_type(ka), chunks_.begin() + difference_type(kb));
        chunks_.insert(chunks_.begin() + difference_type(ka), made.begin(), made.end());
        ends_.resize(chunks_.size());
        for (std::size_t k = ka; k < chunks_.size(); ++k)
            ends_[k] = startOf(k) + chunks_[k]->size();
    }

    std::vector<ChunkPtr> chunks_;
    std::vector<std::size_t> ends_; // the index after each chunk's last element
};

} // namespace quillo
