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
#include "ombrel/diag.hpp"
#include "ombrel/inputwait.hpp"
#include "ombrel/options.hpp"
#include "ombrel/output.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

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

// The room a word takes in a command line that xargs and find -exec + make (quoted as Windows
// quotes it, with its separator), and the most they make: the limit of a Windows command line,
// less room for the program's full path, which takes its name's place there.
size_t commandWordSize(std::string_view word);
inline constexpr size_t maxCommandLine = 32767 - 1 - 1024;

} // namespace ombrel
