// The one quoting of texts in messages (the shell's %q, the editors' file names).
#pragma once

#include <string>
#include <string_view>

namespace fendral {

// s in double quotes: a backslash before '"' and '\'; \a \b \f \n \r \t \v; \xNN for other
// ASCII controls and for bytes that are not valid UTF-8; \uNNNN or \UNNNNNNNN for other code
// points that cannot be printed. Printable UTF-8 stands as it is.
std::string quoteText(std::string_view s);

} // namespace fendral
