// What every in-process utility stands on: its diagnostics, the texts of file errors, the flag
// parser of the plain-letter utilities, and the opener of input operands.
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/bufwriter.hpp"
#include "libfendral/error.hpp"
#include "libfendral/host.hpp"
#include "libfendral/io.hpp"
#include "ombrel/output.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// One line "name: message\n" on descriptor 2 in one write; dropped when descriptor 2 is absent
// or has no writer. The format takes the verbs of formatf.
void utilErrorMsg(const Shell& sh, std::string_view name, std::string_view msg);
template <class... A>
void utilError(const Shell& sh, std::string_view name, std::string_view fmt, const A&... a) {
    utilErrorMsg(sh, name, formatv(fmt, {fmtArg(a)...}));
}

// Reports a usage error and the Try line; returns 1.
template <class... A>
int usageError(const Shell& sh, std::string_view name, std::string_view fmt, const A&... a) {
    utilErrorMsg(sh, name, formatv(fmt, {fmtArg(a)...}));
    sh.writeErr(formatf("Try '%s --help' for more information.\n", name));
    return 1;
}

// Asks question on descriptor 2 and reads one line of descriptor 0 as the answer: yes when it
// starts with y or Y; anything else, end of input included, is no.
bool confirm(const Shell& sh, std::string_view question);

// A write of the running built-in or utility failed (to a file of its own, say): kept on the
// run's outputWatch for its one report, or reported at once as "NAME: write error: REASON" when
// the run has none. A broken pipe is never reported.
void writeFailed(const Shell& sh, std::string_view name, const fendral::Error& e);

// One option of a command line: its letter and its argument (empty for a flag).
struct optVal {
    char c = 0;
    std::string v;
};

// The result of parseOptions: the options in command-line order, the operands, and false when
// the parse failed (already reported).
struct optResult {
    std::vector<optVal> opts;
    std::vector<std::string> operands;
    bool ok = false;

    // True when any entry carries the letter.
    bool has(char c) const;
    // The argument of the last entry with the letter, or null.
    const std::string* value(char c) const;
};

// How parseOptions reads a command line (flags of optMode, or-ed).
namespace optMode {
inline constexpr unsigned tryLine = 1;  // errors end with "Try 'NAME --help' for more information."
inline constexpr unsigned anywhere = 2; // options may follow operands, up to "--"
inline constexpr unsigned numbers = 4;  // a word "-DIGITS" is the option '#' with the digits
inline constexpr unsigned numberOperands = 8;   // a word "-DIGIT..." or "-.": the first operand
inline constexpr unsigned unknownOperands = 16; // a word with an unknown letter: the first operand
inline constexpr unsigned oneEach = 32; // one option a word: "-ab" is "invalid option -- 'a'"
// A value is always the next word: "-mX", and "-m" as the last word, are "invalid option -- 'm'".
inline constexpr unsigned valueApart = 64;
} // namespace optMode

// The one option parser of the utilities. Short options: clustered letters; a letter followed
// by ':' in spec takes the rest of its word or else the next word as its value; "--" ends the
// options and is consumed; "-" and "" are operands. Options end at the first operand unless
// mode has anywhere. Errors ("invalid option -- '%c'", "option requires an argument -- '%c'")
// are reported under name; ok is false and the caller returns its usage status.
optResult parseOptions(const Shell& sh, std::string_view name, std::span<const std::string> words,
                       std::string_view spec, unsigned mode = 0);

// An opened input operand. Read through r; close() closes a file and does nothing for "-".
struct input {
    std::shared_ptr<fendral::Reader> r;
    std::shared_ptr<fendral::File> file; // null for standard input
    size_t sizeHint = 0;                 // a regular file's size when opened, for reading it whole
    bool mayBlock = true;                // false for a regular file, whose reads never wait
    fendral::Status close();
    // A utility that stops early gives back what it read past its last byte, when the input is
    // one the shell shares (standard input, a descriptor), so the next command reads on from
    // there; a seekable file seeks back, a pipe of the operating system keeps nothing.
    void giveBack(std::string_view unused);
};

// Whether a read from r may wait for input: anything but a regular file (a pipe, a terminal, a
// FIFO, a device).
bool readMayBlock(fendral::Reader& r);

// Whether r reads the regular file that out (descriptor 1 when null) writes, with bytes of it
// still unread: a utility that wrote as it read would read back its own output (and never end
// when appending).
bool inputIsOutput(const Shell& sh, const fendral::Reader& r, const fendral::Writer* out = nullptr);

// How a utility uses an input: streamed (its output is written while it reads) or read whole
// before anything is written, when its own output cannot come back to it.
enum class inputUse { streamed, whole };

// "-" is descriptor 0 (an empty reader when it has none); any other operand is resolved against
// the shell's folder, refused with isDirError when it is a folder, and opened read-only. A
// streamed input that is the output (inputIsOutput) is refused with Errc::sameFile. The error is
// never reported here.
fendral::Result<input> openInput(const Shell& sh, std::string_view operand,
                                 inputUse use = inputUse::streamed);

// Descriptor 1 (closedWriter when absent) behind a 64 KiB block buffer, for utilities that write
// many small pieces; what is left goes out when it leaves scope. Write errors stay in error().
namespace detail {
struct heldWriter {
    std::shared_ptr<fendral::Writer> held;
};
} // namespace detail
// The innermost live one on a thread is what flushPendingOutput writes out.
class stdoutBuffer : private detail::heldWriter, public fendral::BufWriter {
  public:
    explicit stdoutBuffer(const Shell& sh);
    ~stdoutBuffer();

  private:
    stdoutBuffer* outer_;
};

// Writes out the output the running utility still holds (its stdoutBuffer), before a read that
// may wait: a utility at a terminal or in a line-by-line pipe then answers at once.
void flushPendingOutput();
// Whether a write of that output has failed (its reader gone, say): reading on is then useless.
bool pendingOutputFailed();

// Waits until a read of r would not wait, looking at the interrupt flag meanwhile: false once the
// shell is interrupted. Only an OS descriptor is waited on (a terminal, a pipe from a program);
// a read of the console thus gives way to Ctrl+C at once.
bool awaitInput(const Shell& sh, fendral::Reader& r);

} // namespace ombrel
