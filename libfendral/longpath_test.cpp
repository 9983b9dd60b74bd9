/*
 * Runs tables of paths through longPathForm and shortPathForm, and passes the short results on to
 * windowsShellPath to check that the two conversions fit together.
 */
#include "libfendral/longpath.hpp"

#include <gtest/gtest.h>

#include "libfendral/host.hpp"

namespace fendral {
namespace {

// Narrows each unit to a char so that a failed comparison prints readable text; this keeps the
// value only for ASCII, which is all that the tables hold.
std::string ascii(std::u16string_view s) {
    return std::string(s.begin(), s.end());
}

TEST(LongPathForm, DrivesSharesAndTheRest) {
    // Some rows come back unchanged because they are not full paths: C:relative has no backslash
    // after the colon, and 1:\x does not start with a letter.
    struct {
        std::u16string in, out;
    } cases[] = {
        {u"C:\\a\\b", u"\\\\?\\C:\\a\\b"},
        {u"d:\\", u"\\\\?\\d:\\"},
        {u"\\\\srv\\share\\d\\f", u"\\\\?\\UNC\\srv\\share\\d\\f"},
        {u"\\\\?\\C:\\x", u"\\\\?\\C:\\x"},
        {u"\\\\?\\UNC\\srv\\s", u"\\\\?\\UNC\\srv\\s"},
        {u"\\\\.\\pipe\\p", u"\\\\.\\pipe\\p"},
        {u"C:relative", u"C:relative"},
        {u"\\rooted", u"\\rooted"},
        {u"rel\\x", u"rel\\x"},
        {u"1:\\x", u"1:\\x"},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii(longPathForm(c.in)), ascii(c.out));
}

// A final path comes back from its long form, a share's through "\\?\UNC\", and then in
// slash form as the shell names it.
TEST(LongPathForm, FinalPathsInTheirShortAndSlashForms) {
    struct {
        std::string in, shortForm, slash;
    } cases[] = {
        {"\\\\?\\C:\\dir\\f", "C:\\dir\\f", "/c/dir/f"},
        {"\\\\?\\UNC\\srv\\share\\d\\f", "\\\\srv\\share\\d\\f", "//srv/share/d/f"},
        {"\\\\?\\UNC\\srv\\share", "\\\\srv\\share", "//srv/share"},
        {"C:\\plain", "C:\\plain", "/c/plain"},
        {"\\\\.\\pipe\\p", "\\\\.\\pipe\\p", "//./pipe/p"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortPathForm(c.in), c.shortForm) << c.in;
        EXPECT_EQ(windowsShellPath(shortPathForm(c.in)), c.slash) << c.in;
    }
}

} // namespace
} // namespace fendral
