// UTF-8 and UTF-16 conversion for the Windows host's wide-character calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

} // namespace fendral
