// The long form of Windows paths, which the length limit of the file calls does not bind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fendral {

// Paths this long or longer go to the file calls in their long form: the folder-creation limit
// (260 less room for an 8.3 name), under the 260 of the other calls.
inline constexpr size_t longPathFrom = 248;

// The long form of a full Windows path (absolute, cleaned, backslashes): "\\?\" before a drive
// path, "\\?\UNC\" in place of the two backslashes of a network path; a path already in a
// "\\?\" or "\\.\" form, or one that is not full, comes back unchanged.
std::u16string longPathForm(std::u16string_view full);

// The other way, for a final path as the system gives it: "\\?\C:\dir" becomes "C:\dir" and
// "\\?\UNC\server\share" becomes "\\server\share"; anything else comes back unchanged.
std::string shortPathForm(std::string_view p);

} // namespace fendral
