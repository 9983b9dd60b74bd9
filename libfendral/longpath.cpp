/*
 * Converts Windows paths to and from their long form by their prefix alone, without asking the
 * system.
 */
#include "libfendral/longpath.hpp"

namespace fendral {

std::u16string longPathForm(std::u16string_view full) {
    if (full.starts_with(u"\\\\?\\") || full.starts_with(u"\\\\.\\")) return std::u16string(full);
    // Must follow the test above, since those prefixes begin with two backslashes too.
    if (full.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + std::u16string(full.substr(2));
    bool letter = full.size() >= 3 &&
                  ((full[0] >= 'A' && full[0] <= 'Z') || (full[0] >= 'a' && full[0] <= 'z'));
    if (letter && full[1] == ':' && full[2] == '\\') return u"\\\\?\\" + std::u16string(full);
    return std::u16string(full);
}

std::string shortPathForm(std::string_view p) {
    // Tried first because the shorter prefix matches it as well and would leave UNC\srv\share.
    if (p.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(p.substr(8));
    if (p.starts_with("\\\\?\\")) return std::string(p.substr(4));
    return std::string(p);
}

} // namespace fendral
