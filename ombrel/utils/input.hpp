// The option parser and input helpers of the text and byte utilities.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/builtins.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

// Called with the operand as written and the next piece of that input: whole lines, each with its
// line feed, except that the input's last piece may end without one.
using inputStep = std::function<void(std::string_view operand, std::string_view data)>;

// Reads each operand ("-" when there are none) through openInput in blocks and hands it to the
// step piece by piece, so memory stays bounded by a few blocks and the longest line. An input
// that cannot be opened or read is reported as "operand: errText" (what came before the read
// error was handed on). Returns 0, or 1 when any input failed or an interrupt stopped the run.
int eachInput(const Shell& sh, std::string_view name, std::span<const std::string> operands,
              const inputStep& step);

// A byte buffer that is never zero-filled and grows in place where the allocator can: a large
// block is moved by the system's page tables rather than copied into fresh memory.
class growBuffer {
  public:
    char* data() const { return p_.get(); }
    size_t size() const { return n_; }
    // At least n bytes, the first ones kept.
    void grow(size_t n);
    // Whether writing n bytes at from reaches pages of a large buffer not written yet.
    bool fresh(size_t from, size_t n) const { return from + n > std::max(touched_, large); }
    // About to write n bytes at from: such pages are made present in one call rather than
    // faulted in one by one.
    void prepare(size_t from, size_t n);
    void swap(growBuffer& other) noexcept {
        p_.swap(other.p_);
        std::swap(n_, other.n_);
        std::swap(touched_, other.touched_);
    }

  private:
    // A small buffer is reused warm; only the fresh pages of a long line cost.
    static constexpr size_t large = size_t{1} << 20;
    struct freer {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, freer> p_;
    size_t n_ = 0;
    size_t touched_ = 0; // the bytes before it are present
};

// A text in a growBuffer: its first size bytes.
struct grownText {
    growBuffer buf;
    size_t size = 0;
    std::string_view view() const { return {buf.data(), size}; }
    // At least n bytes free after the text; the buffer grows in place.
    void room(size_t n) {
        if (buf.size() - size < n) buf.grow(std::max(2 * buf.size(), size + n));
    }
};

// A piece as eachInputPiece hands it on, in the storage of the input loop.
class inputPiece {
  public:
    inputPiece(growBuffer& buf, size_t size, size_t filled, size_t clean)
        : buf_(buf), size_(size), filled_(filled), clean_(clean) {}
    std::string_view data() const { return {buf_.data(), size_}; }
    // How many of the first bytes are known to hold no line feed (for forEachLine).
    size_t clean() const { return clean_; }
    // Trades the piece's storage for keep's: the piece's bytes stay where they are, now owned by
    // keep, so views into them outlive the step without a copy; the loop goes on in keep's old
    // storage. Once a piece at most.
    void keepIn(growBuffer& keep);
    bool kept() const { return kept_; }

  private:
    growBuffer& buf_;
    size_t size_, filled_; // the piece's bytes, and those read after it that come next
    size_t clean_;
    bool kept_ = false;
};

// eachInput for a step that may keep a piece's storage (inputPiece::keepIn) rather than copy
// what it holds on to.
int eachInputPiece(const Shell& sh, std::string_view name, std::span<const std::string> operands,
                   const std::function<void(std::string_view operand, inputPiece& piece)>& step);

// Opens each operand in turn ("-" when there are none) and hands it to body, which reads and
// closes it. An operand that cannot be opened is reported as "operand: errText" and sets status
// to 1. False when the run must end: the shell was interrupted, or body returned false.
bool eachOpened(const Shell& sh, std::string_view name, std::span<const std::string> operands,
                int& status, const std::function<bool(const std::string&, input&)>& body,
                inputUse use = inputUse::streamed);

// Reads one opened input to its end into buf through readBlock, handing each block to step
// while step returns true. A read error is reported as "operand: errText" and sets status to 1.
// False when the run must end: the shell was interrupted, or step returned false. The caller
// closes in.
bool readBlocks(const Shell& sh, std::string_view name, std::string_view operand, input& in,
                std::span<char> buf, int& status,
                const std::function<bool(std::string_view)>& step);

// One read of an input as the streaming utilities make it: interruptError once the shell is
// interrupted, and, when the read may wait, the utility's pending output flushed first.
fendral::Result<size_t> readBlock(const Shell& sh, fendral::Reader& r, bool mayBlock,
                                  std::span<char> buf);

// One read into buf at `at`, of at most want bytes; the pages of a long line that nothing has
// written yet are filled through bounce (made when first needed) rather than by the system.
fendral::Result<size_t> readGrown(const Shell& sh, fendral::Reader& r, bool mayBlock,
                                  growBuffer& buf, size_t at, size_t want,
                                  std::unique_ptr<char[]>& bounce);

// The lines of one input, read in 64 KiB blocks; the buffer grows only for a longer line.
class lineReader {
  public:
    lineReader(const Shell& sh, fendral::Reader& r, bool mayBlock)
        : sh_(sh), r_(r), mayBlock_(mayBlock) {}
    // The next line without its line feed, valid until the next call; nothing at the end of the
    // input or after a read error (error() then holds it).
    std::optional<std::string_view> next();
    // Whether the line last returned ended with a line feed.
    bool hadNewline() const { return newline_; }
    // What has been read past the line last returned.
    std::string_view unread() const { return {buf_.data() + begin_, end_ - begin_}; }
    const std::optional<fendral::Error>& error() const { return err_; }

  private:
    const Shell& sh_;
    fendral::Reader& r_;
    bool mayBlock_;
    growBuffer buf_; // a long line grows it in place, not by copying
    std::unique_ptr<char[]> bounce_;
    size_t begin_ = 0, end_ = 0; // the bytes not handed out yet
    size_t scanned_ = 0;         // the bytes before it hold no line feed
    bool eof_ = false, newline_ = false;
    std::optional<fendral::Error> err_;
};

// Makes room in s for n bytes in all; the fresh pages of a long text are made present in one
// call rather than faulted in one by one as they are written.
void reserveLong(std::string& s, size_t n);

// All inputs joined in operand order, failed ones left out, with eachInput's status. For the
// utilities that need the whole text at once.
std::pair<std::string, int> readAll(const Shell& sh, std::string_view name,
                                    std::span<const std::string> operands);

// The lines of a text: none for empty input; one final "\n" dropped, the rest split at "\n"
// ("\r" stays). The views point into data.
std::vector<std::string_view> splitLines(std::string_view data);

// A reader's whole content, or its read error, in 64 KiB blocks; stops with interruptError once
// the shell is interrupted.
fendral::Result<std::string> readInput(const Shell& sh, fendral::Reader& r, size_t sizeHint = 0);

// Appends a reader's content to data until its end. Returns the read error (interruptError once
// the shell is interrupted), data keeping what was read before it. `enough`, when given, is asked
// after each block and ends the reading early when it says so.
std::optional<fendral::Error>
readInputInto(const Shell& sh, fendral::Reader& r, std::string& data, size_t sizeHint = 0,
              const std::function<bool(std::string_view)>& enough = {});
// The same into text, which grows in place: the text of a pipe, whose size is not known, is
// never copied to make room.
std::optional<fendral::Error> readInputInto(const Shell& sh, fendral::Reader& r, grownText& text,
                                            size_t sizeHint = 0);

// Calls f with each line of splitLines(data), without building the list. The first `clean` bytes
// are known to hold no line feed and are not searched.
template <class F> void forEachLine(std::string_view data, F&& f, size_t clean = 0) {
    if (data.empty()) return;
    if (data.back() == '\n') data.remove_suffix(1);
    const char* p = data.data();
    const char* end = p + data.size();
    const char* from = p + std::min(clean, data.size());
    for (;;) {
        const void* nl = std::memchr(from, '\n', static_cast<size_t>(end - from));
        if (!nl) {
            f(std::string_view(p, static_cast<size_t>(end - p)));
            return;
        }
        const char* q = static_cast<const char*>(nl);
        f(std::string_view(p, static_cast<size_t>(q - p)));
        p = from = q + 1;
    }
}

// An ASCII digit.
bool isDigit(unsigned char c);

// Opens an output operand write-only, created with 0666 less the shell's umask and truncated or
// appended to.
fendral::Result<std::shared_ptr<fendral::File>> createOutput(const Shell& sh, std::string_view name,
                                                             bool append);

struct readLinesResult {
    std::vector<std::string> lines;
    bool noFinalNewline = false;       // the input did not end with "\n"
    std::optional<fendral::Error> err; // a read error; lines hold what was read before it
};

// Reads r to its end and splits it into lines: none for empty input, one final "\n" dropped,
// the rest split at "\n" ("\r" stays in its line).
readLinesResult readLines(fendral::Reader& r);

// Writes s, when not empty, to descriptor 1.
void writeOut(const Shell& sh, std::string_view s);

} // namespace ombrel
