/*
 * Cleans a message in two passes: the first resolves escapes and inserts into out, the second
 * squeezes blanks and closes gaps before punctuation. The second pass also runs over the filled-in
 * insert, so blank runs inside it shrink too.
 */
#include "libfendral/oserror.hpp"

namespace fendral {

std::string tidySystemMessage(std::string_view text, std::string_view insert) {
    std::string out;
    out.reserve(text.size());
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        // A '%' at the very end has nothing to escape and is kept.
        if (c != '%' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        if (e == '0') break;
        if (isDigit(e)) {
            // Insert numbers have up to two digits, so the 1 in "%12" is not the first insert.
            bool first = e == '1' && !(i + 1 < text.size() && isDigit(text[i + 1]));
            if (i + 1 < text.size() && isDigit(text[i + 1])) ++i;
            if (i + 1 < text.size() && text[i + 1] == '!') {
                // Without a closing '!' nothing is skipped and the text after the number stays.
                size_t end = text.find('!', i + 2);
                if (end != std::string_view::npos) i = end;
            }
            if (first && !insert.empty()) {
                out += insert;
                continue;
            }
            while (!out.empty() && out.back() == ' ') out.pop_back();
            continue;
        }
        if (e == 'n' || e == 'r' || e == 't' || e == 'b')
            out += ' ';
        else
            out += e; // %% %. %! and anything unknown: the character itself
    }
    std::string tidy;
    tidy.reserve(out.size());
    for (char c : out) {
        if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
        if ((c == '.' || c == ',' || c == ';' || c == ':') && !tidy.empty() && tidy.back() == ' ')
            tidy.pop_back();
        tidy += c;
    }
    while (!tidy.empty() && tidy.back() == ' ') tidy.pop_back();
    return tidy;
}

} // namespace fendral
