// The option parser and input helpers of the text and byte utilities.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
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
    std::string buf_;
    size_t begin_ = 0, end_ = 0; // the bytes not handed out yet
    size_t scanned_ = 0;         // the bytes before it hold no line feed
    bool eof_ = false, newline_ = false;
    std::optional<fendral::Error> err_;
};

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

// Calls f with each line of splitLines(data), without building the list.
template <class F> void forEachLine(std::string_view data, F&& f) {
    if (data.empty()) return;
    if (data.back() == '\n') data.remove_suffix(1);
    const char* p = data.data();
    const char* end = p + data.size();
    for (;;) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (!nl) {
            f(std::string_view(p, static_cast<size_t>(end - p)));
            return;
        }
        const char* q = static_cast<const char*>(nl);
        f(std::string_view(p, static_cast<size_t>(q - p)));
        p = q + 1;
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
