// A printf-style formatter for messages: sformat("%s: %d: %s", name, line, text).
// Verbs: %s and %v (a text, or an Error's full text), %q (a text in double quotes with backslash
// escapes), %c (a character: a char is taken as the byte value's code point, any other integer as
// a code point), %d %i %u %o %x %X (integers), %e %E %f %F %g %G %a %A (doubles), %%; flags, width
// and precision as printf has them (no '*'). A missing argument prints nothing.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "libfendral/error.hpp"

namespace fendral {

class FmtArg {
  public:
    enum class Kind { text, sint, uint, byte, rune, real };

    FmtArg(std::string_view s) : kind_(Kind::text), text_(s) {}
    FmtArg(const std::string& s) : kind_(Kind::text), text_(s) {}
    FmtArg(const char* s) : kind_(Kind::text), text_(s) {}
    FmtArg(const Error& e) : kind_(Kind::text), owned_(e.text()) { text_ = owned_; }
    FmtArg(char c) : kind_(Kind::byte), u_(static_cast<unsigned char>(c)) {}
    FmtArg(char32_t c) : kind_(Kind::rune), u_(c) {}
    FmtArg(double d) : kind_(Kind::real), d_(d) {}
    template <std::signed_integral T>
    FmtArg(T v) : kind_(Kind::sint), i_(static_cast<std::int64_t>(v)) {}
    template <std::unsigned_integral T>
    FmtArg(T v) : kind_(Kind::uint), u_(static_cast<std::uint64_t>(v)) {}

    // FmtArg may hold a view of its own text, so it is never copied.
    FmtArg(const FmtArg&) = delete;
    FmtArg& operator=(const FmtArg&) = delete;

    Kind kind() const { return kind_; }
    std::string_view text() const { return text_; }
    std::int64_t sint() const { return i_; }
    std::uint64_t uint() const { return u_; }
    double real() const { return d_; }

  private:
    Kind kind_;
    std::string owned_;
    std::string_view text_;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double d_ = 0;
};

std::string vformat(std::string_view fmt, std::span<const FmtArg* const> args);

template <class... A> std::string sformat(std::string_view fmt, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return vformat(fmt, {});
    } else {
        const FmtArg held[] = {FmtArg(args)...};
        const FmtArg* ptrs[sizeof...(A)];
        for (size_t i = 0; i < sizeof...(A); ++i) ptrs[i] = &held[i];
        return vformat(fmt, ptrs);
    }
}

// The %q form of a text: double quotes, backslash before '"' and '\', \a \b \f \n \r \t \v, \xNN
// for other control bytes and bytes that are not valid UTF-8.
std::string quoteText(std::string_view s);

} // namespace fendral
