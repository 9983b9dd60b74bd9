#include "libfendral/longpath.hpp"

#include <gtest/gtest.h>

namespace fendral {
namespace {

std::string ascii(std::u16string_view s) {
    return std::string(s.begin(), s.end());
}

TEST(LongPathForm, DrivesSharesAndTheRest) {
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

} // namespace
} // namespace fendral
