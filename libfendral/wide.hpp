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

} // namespace fendral
