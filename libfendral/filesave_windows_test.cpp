// The careful save where Windows keeps more of a file than its bits: its attributes.
#include "libfendral/filesave.hpp"

#include <gtest/gtest.h>

#include "libfendral/filesave_testutil.hpp"
#include "libfendral/win.hpp"

namespace fendral {
namespace {

// Saves over a file that is hidden, then one hidden and read-only, and checks that the new text
// arrives with those attributes still set. The fixture reads and sets them by direct system calls
// on the wide host path, not through fs.
class SaveWindows : public SaveTest {
  protected:
    DWORD attrs(const std::string& name) {
        auto w = win::wide(HostPath(p(name)));
        return w ? GetFileAttributesW(w->c_str()) : INVALID_FILE_ATTRIBUTES;
    }
    void setAttrs(const std::string& name, DWORD a) {
        auto w = win::wide(HostPath(p(name)));
        ASSERT_TRUE(w && SetFileAttributesW(w->c_str(), a)) << GetLastError();
    }
};

TEST_F(SaveWindows, AttributesAreKept) {
    // Only these two bits are compared, since the system may set others, such as the archive bit,
    // by itself.
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
    struct {
        DWORD set;
        bool force;
    } cases[] = {
        {FILE_ATTRIBUTE_HIDDEN, false},
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.set);
        put("h.txt", "old\n");
        setAttrs("h.txt", c.set);
        // Only the read-only case needs force; the hidden one must save without it.
        opt.force = c.force;
        auto s = SaveFile(fs, p("h.txt"), "new\n", opt);
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(get("h.txt"), "new\n");
        EXPECT_EQ(attrs("h.txt") & kept, c.set);
        EXPECT_FALSE(exists(".h.txt.ombrel-new"));
        // Clears both bits, as a hidden or read-only file can refuse being rewritten or deleted
        // later.
        setAttrs("h.txt", FILE_ATTRIBUTE_NORMAL);
    }
}

} // namespace
} // namespace fendral
