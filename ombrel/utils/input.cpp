#include "ombrel/utils/input.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "libfendral/ioblock.hpp"
#include "libfendral/platform.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/redir.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::Errc;

fendral::Result<std::string> readInput(const Shell& sh, fendral::Reader& r, size_t sizeHint) {
    std::string out;
    if (auto err = readInputInto(sh, r, out, sizeHint)) return std::unexpected(*err);
    return out;
}

namespace {

// The loop of both readInputInto: b holds b.size() bytes of text; b.room(n) makes at least n
// bytes free after them and gives how many are free; b.readMore(r, want) reads up to want bytes
// there and counts them in. The buffer takes the whole size hint at once and grows
// geometrically past it; each read goes straight into the free room, never zero-filled: up to
// the hint in pieces, so that an interrupt is seen between pieces of a large file, then in
// blocks.
template <class Buf>
std::optional<fendral::Error> readToEnd(const Shell& sh, fendral::Reader& r, Buf b, size_t sizeHint,
                                        const std::function<bool(std::string_view)>& enough) {
    constexpr size_t block = 65536, piece = size_t(16) << 20;
    const size_t hinted = b.size() + sizeHint;
    (void)b.room(sizeHint + block);
    for (;;) {
        if (!awaitInput(sh, r)) return interruptError();
        const size_t free = b.room(block);
        const size_t want = b.size() < hinted ? std::min(free, piece) : block;
        auto n = b.readMore(r, want);
        if (!n) {
            // An end that comes with an interrupt is the writer before us giving way to it.
            if (interrupted(sh)) return interruptError();
            if (n.error().is(Errc::eof)) return std::nullopt;
            return n.error();
        }
        if (enough && enough(b.view())) return std::nullopt;
    }
}

struct stringText {
    std::string& s;
    size_t size() const { return s.size(); }
    std::string_view view() const { return s; }
    size_t room(size_t n) {
        if (s.capacity() - s.size() < n) s.reserve(std::max(2 * s.capacity(), s.size() + n));
        return s.capacity() - s.size();
    }
    fendral::Result<size_t> readMore(fendral::Reader& r, size_t want) {
        const size_t used = s.size();
        fendral::Result<size_t> n = 0;
        s.resize_and_overwrite(used + want, [&](char* p, size_t) {
            n = r.Read(std::span<char>(p + used, want));
            return used + (n ? std::min(*n, want) : 0);
        });
        return n;
    }
};

struct grownTextRef {
    grownText& t;
    size_t size() const { return t.size; }
    std::string_view view() const { return t.view(); }
    size_t room(size_t n) {
        t.room(n);
        return t.buf.size() - t.size;
    }
    fendral::Result<size_t> readMore(fendral::Reader& r, size_t want) {
        auto n = r.Read(std::span<char>(t.buf.data() + t.size, want));
        if (n) t.size += std::min(*n, want);
        return n;
    }
};

} // namespace

std::optional<fendral::Error> readInputInto(const Shell& sh, fendral::Reader& r, std::string& data,
                                            size_t sizeHint,
                                            const std::function<bool(std::string_view)>& enough) {
    return readToEnd(sh, r, stringText{data}, sizeHint, enough);
}

std::optional<fendral::Error> readInputInto(const Shell& sh, fendral::Reader& r, grownText& text,
                                            size_t sizeHint) {
    return readToEnd(sh, r, grownTextRef{text}, sizeHint, {});
}

namespace {

// eachInput with the step given each input's own buffer, which it may take over.
int eachInputOwned(const Shell& sh, std::string_view name, std::span<const std::string> operands,
                   const std::function<void(std::string_view, std::string&)>& step) {
    int status = 0;
    bool ran = eachOpened(
        sh, name, operands, status,
        [&](const std::string& op, input& in) {
            auto data = readInput(sh, *in.r, in.sizeHint);
            (void)in.close();
            if (!data) {
                if (isInterrupt(data.error())) return false;
                utilError(sh, name, "%s: %s", op, errText(data.error()));
                status = 1;
                return true;
            }
            step(op, *data);
            return true;
        },
        inputUse::whole);
    return ran ? status : 1;
}

} // namespace

namespace {

const char* lastNewline(const char* p, size_t n) {
    // Backwards a word at a time: a long line is mostly bytes that are not line feeds.
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p + n - 8, 8);
        w ^= ones * '\n';
        if (((w - ones) & ~w & highs) != 0) break;
        n -= 8;
    }
    while (n > 0)
        if (p[--n] == '\n') return p + n;
    return nullptr;
}

} // namespace

void growBuffer::grow(size_t n) {
    void* q = std::realloc(p_.get(), n);
    if (!q) throw std::bad_alloc();
    (void)p_.release();
    p_.reset(static_cast<char*>(q));
    n_ = n;
}

void growBuffer::prepare(size_t from, size_t n) {
    if (!fresh(from, n)) return;
    const size_t end = from + n;
    const size_t start = std::max({from, touched_, large});
    fendral::PrefaultPages(p_.get() + start, end - start);
    touched_ = end;
}

fendral::Result<size_t> readGrown(const Shell& sh, fendral::Reader& r, bool mayBlock,
                                  growBuffer& buf, size_t at, size_t want,
                                  std::unique_ptr<char[]>& bounce) {
    constexpr size_t block = 65536;
    if (!buf.fresh(at, want))
        return readBlock(sh, r, mayBlock, std::span<char>(buf.data() + at, want));
    // A fresh page is dear on its first touch by the system and again on the first by the
    // program (on a virtual machine most), so a long line's pages are written by the program
    // alone: the system reads into a small block that is reused.
    if (!bounce) bounce = std::make_unique_for_overwrite<char[]>(block);
    auto n = readBlock(sh, r, mayBlock, std::span<char>(bounce.get(), std::min(want, block)));
    if (n) {
        buf.prepare(at, *n);
        std::memcpy(buf.data() + at, bounce.get(), *n);
    }
    return n;
}

void reserveLong(std::string& s, size_t n) {
    if (n <= s.capacity()) return;
    s.reserve(n);
    if (n >= (size_t{1} << 20)) fendral::PrefaultPages(s.data() + s.size(), n - s.size());
}

void inputPiece::keepIn(growBuffer& keep) {
    buf_.swap(keep);
    kept_ = true;
    const size_t rest = filled_ - size_;
    if (buf_.size() < rest) buf_.grow(rest);
    if (rest > 0) std::memcpy(buf_.data(), keep.data() + size_, rest);
}

fendral::Result<size_t> readBlock(const Shell& sh, fendral::Reader& r, bool mayBlock,
                                  std::span<char> buf) {
    if (interrupted(sh)) return std::unexpected(interruptError());
    if (mayBlock) {
        flushPendingOutput();
        if (!awaitInput(sh, r)) return std::unexpected(interruptError());
    }
    // Output nobody reads any more ends the input too, so the writer before us ends as well.
    if (pendingOutputFailed()) return std::unexpected(fendral::eofError());
    auto n = r.Read(buf);
    // An input cut short by an interrupt (the stage before us stopped) is no whole input: the
    // utility must not answer as if it were.
    if (!n && interrupted(sh)) return std::unexpected(interruptError());
    return n;
}

std::optional<std::string_view> lineReader::next() {
    constexpr size_t block = 65536;
    for (;;) {
        // Only the bytes not searched yet: a long line comes in many reads.
        const size_t from = std::max(begin_, scanned_);
        const void* nl = end_ > from ? std::memchr(buf_.data() + from, '\n', end_ - from) : nullptr;
        if (nl) {
            const char* p = buf_.data() + begin_;
            size_t len = static_cast<size_t>(static_cast<const char*>(nl) - p);
            begin_ += len + 1;
            newline_ = true;
            return std::string_view(p, len);
        }
        scanned_ = end_;
        if (eof_) {
            if (begin_ == end_) return std::nullopt;
            std::string_view rest(buf_.data() + begin_, end_ - begin_);
            begin_ = end_;
            newline_ = false;
            return rest;
        }
        if (begin_ > 0) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            scanned_ = end_;
            begin_ = 0;
        }
        if (buf_.size() - end_ < block) buf_.grow(std::max(2 * buf_.size(), end_ + block));
        auto n = readGrown(sh_, r_, mayBlock_, buf_, end_, buf_.size() - end_, bounce_);
        if (!n) {
            if (!n.error().is(Errc::eof)) err_ = n.error();
            eof_ = true;
            continue;
        }
        end_ += *n;
    }
}

int eachInput(const Shell& sh, std::string_view name, std::span<const std::string> operands,
              const inputStep& step) {
    return eachInputPiece(sh, name, operands,
                          [&](std::string_view op, inputPiece& piece) { step(op, piece.data()); });
}

int eachInputPiece(const Shell& sh, std::string_view name, std::span<const std::string> operands,
                   const std::function<void(std::string_view, inputPiece&)>& step) {
    constexpr size_t block = 65536;
    int status = 0;
    growBuffer buf;
    std::unique_ptr<char[]> bounce;
    bool ran = eachOpened(sh, name, operands, status, [&](const std::string& op, input& in) {
        size_t have = 0; // the start of a line not yet handed on
        for (;;) {
            if (buf.size() - have < block) buf.grow(std::max(2 * buf.size(), have + block));
            // Reads stay a few blocks long even for a long line, so that each is still in the
            // cache when it is searched.
            const size_t want = std::min(buf.size() - have, 4 * block);
            auto n = readGrown(sh, *in.r, in.mayBlock, buf, have, want, bounce);
            if (!n) {
                if (isInterrupt(n.error())) {
                    (void)in.close();
                    return false;
                }
                if (have > 0) {
                    inputPiece piece(buf, have, have, have);
                    step(op, piece);
                }
                if (n.error().is(Errc::eof)) break;
                (void)in.close();
                utilError(sh, name, "%s: %s", op, errText(n.error()));
                status = 1;
                return true;
            }
            // Whole lines go on; the unfinished one waits at the front for the rest of it. The
            // block is searched forwards for its first line feed, which passes over a long line
            // fastest, then back from its end for the last.
            const char* fresh = buf.data() + have;
            have += *n;
            if (const void* nl1 = std::memchr(fresh, '\n', *n)) {
                const char* firstNl = static_cast<const char*>(nl1);
                const char* nl = lastNewline(firstNl, static_cast<size_t>(fresh + *n - firstNl));
                size_t whole = static_cast<size_t>(nl - buf.data()) + 1;
                inputPiece piece(buf, whole, have, static_cast<size_t>(firstNl - buf.data()));
                step(op, piece);
                if (!piece.kept()) std::memmove(buf.data(), buf.data() + whole, have - whole);
                have -= whole;
            }
        }
        (void)in.close();
        return true;
    });
    return ran ? status : 1;
}

bool eachOpened(const Shell& sh, std::string_view name, std::span<const std::string> operands,
                int& status, const std::function<bool(const std::string&, input&)>& body,
                inputUse use) {
    static const std::string stdinOperand = "-";
    std::span<const std::string> list = operands;
    if (list.empty()) list = std::span<const std::string>(&stdinOperand, 1);
    for (const std::string& op : list) {
        if (interrupted(sh)) return false;
        auto in = openInput(sh, op, use);
        if (!in) {
            utilError(sh, name, "%s: %s", op, errText(in.error()));
            status = 1;
            continue;
        }
        if (!body(op, *in)) return false;
    }
    return true;
}

bool readBlocks(const Shell& sh, std::string_view name, std::string_view operand, input& in,
                std::span<char> buf, int& status,
                const std::function<bool(std::string_view)>& step) {
    for (;;) {
        auto n = readBlock(sh, *in.r, in.mayBlock, buf);
        if (!n) {
            if (isInterrupt(n.error())) return false;
            if (!n.error().is(Errc::eof)) {
                utilError(sh, name, "%s: %s", operand, errText(n.error()));
                status = 1;
            }
            return true;
        }
        if (*n == 0) return true;
        if (!step(std::string_view(buf.data(), *n))) return false;
    }
}

std::pair<std::string, int> readAll(const Shell& sh, std::string_view name,
                                    std::span<const std::string> operands) {
    std::string all;
    // The first input's buffer becomes the result, so a single input is never copied.
    int status = eachInputOwned(sh, name, operands, [&](std::string_view, std::string& data) {
        if (all.empty())
            all = std::move(data);
        else
            all.append(data);
    });
    return {std::move(all), status};
}

std::vector<std::string_view> splitLines(std::string_view data) {
    std::vector<std::string_view> lines;
    if (data.empty()) return lines;
    if (data.back() == '\n') data.remove_suffix(1);
    size_t start = 0;
    for (;;) {
        size_t nl = data.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(data.substr(start));
            return lines;
        }
        lines.push_back(data.substr(start, nl - start));
        start = nl + 1;
    }
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

namespace {

// A descriptor of the shell's table opened by its name: writes go to its writer, and closing
// it leaves the descriptor open.
class descriptorFile : public fendral::File {
  public:
    explicit descriptorFile(fdRef d) : d_(std::move(d)) {}
    fendral::Result<size_t> Read(std::span<char> buf) override {
        if (!d_->r) return std::unexpected(errBadFd());
        return d_->r->Read(buf);
    }
    fendral::Result<size_t> Write(std::string_view data) override {
        if (!d_->w) return std::unexpected(errBadFd());
        return d_->w->Write(data);
    }
    fendral::Status Close() override { return {}; }

  private:
    fdRef d_;
};

} // namespace

fendral::Result<std::shared_ptr<fendral::File>> createOutput(const Shell& sh, std::string_view name,
                                                             bool append) {
    if (auto fd = descriptorPath(sh, name)) {
        auto d = openDescriptor(sh, *fd);
        if (!d) return fendral::fail(d.error());
        return std::shared_ptr<fendral::File>(std::make_shared<descriptorFile>(*d));
    }
    if (!sh.host.files) return fendral::fail(Errc::unsupported, "no file service");
    int flags = fendral::open::wronly | fendral::open::create |
                (append ? fendral::open::append : fendral::open::trunc);
    return sh.host.files->OpenFile(sh.resolve(name), flags, 0666 & ~sh.umask);
}

readLinesResult readLines(fendral::Reader& r) {
    readLinesResult res;
    std::string data;
    fendral::IOBlock buf;
    for (;;) {
        auto n = r.Read(buf);
        if (!n) {
            if (!n.error().is(fendral::Errc::eof)) res.err = n.error();
            break;
        }
        data.append(buf.data(), *n);
    }
    res.noFinalNewline = !data.empty() && data.back() != '\n';
    for (std::string_view line : splitLines(data)) res.lines.emplace_back(line);
    return res;
}

void writeOut(const Shell& sh, std::string_view s) {
    if (!s.empty()) (void)sh.stdout_()->Write(s);
}

} // namespace ombrel
