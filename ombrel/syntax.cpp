/*
 * Decides whether a text can be a shell name by ASCII byte ranges, so the locale plays no part.
 */
#include "ombrel/syntax.hpp"

namespace ombrel {

bool isName(std::string_view s) {
    if (s.empty()) return false;
    auto start = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    if (!start(s[0])) return false;
    for (char c : s.substr(1))
        if (!start(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

} // namespace ombrel
