// UTF-8 and UTF-16 conversion for the Windows host's wide-character calls.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libfendral/error.hpp"

namespace fendral {

// UTF-8 to UTF-16. The three-byte form of a lone surrogate (as fromUtf16 writes it) is accepted,
// so that any name the system listed can be handed back. Anything else that is not valid
// UTF-8 (stray or missing continuation bytes, overlong forms, values past U+10FFFF) gives
// nothing.
std::optional<std::u16string> toUtf16(std::string_view s);
// UTF-16 to UTF-8; a surrogate without its partner is written in its three-byte form.
std::string fromUtf16(std::u16string_view s);

// Text for a console write: carry (the unfinished end of the previous write) and data as UTF-16,
// each byte that is not valid UTF-8 as U+FFFD. An unfinished sequence at the end is kept in
// carry for the next write instead.
std::u16string consoleUtf16(std::string& carry, std::string_view data);

// Standard input at a console in line mode, read through the console's wide read so that the
// text does not depend on the console's code page: the UTF-16 units become UTF-8 (a surrogate
// whose partner is still to come waits for the next read), and a line ends at its CR LF as LF.
// A read whose first unit is Ctrl+Z is the end of the input, as the console's byte read has it.
// The bytes of a line that did not fit the caller's buffer stay for the next Read.
class ConsoleLineReader {
  public:
    // Reads up to units.size() units, at least one; 0 at the end of the input.
    using ReadUnits = std::function<Result<size_t>(std::span<char16_t> units)>;
    Result<size_t> Read(std::span<char> buf, const ReadUnits& readUnits);

  private:
    std::mutex mu_;
    std::string ready_; // converted bytes not yet given out, from at_ on
    size_t at_ = 0;
    char16_t highSurrogate_ = 0; // the first half of a pair, read last time
    bool pendingCr_ = false;     // a CR ended the last read: it may start a CR LF
};

} // namespace fendral
