// The Windows path and environment translations, tested on every platform.
#include "libfendral/host.hpp"

#include <gtest/gtest.h>

namespace fendral {
namespace {

using Env = std::vector<std::string>;

TEST(WindowsShellPath, Table) {
    struct {
        std::string in, want;
    } cases[] = {
        {R"(C:\Users\ann)", "/c/Users/ann"},
        {R"(C:\)", "/c"},
        {"C:", "/c"},
        {R"(C:\x\)", "/c/x"},
        {"C:x", "/c/x"},
        {"d:/x/", "/d/x"},
        {R"(C:\x\\)", "/c/x/"},
        {R"(\\srv\share\d)", "//srv/share/d"},
        {R"(\\srv\share\)", "//srv/share/"},
        {R"(dir\f)", "dir/f"},
        {R"(\x)", "/x"},
        {"", ""},
        {"C", "C"},
        {R"(1:\x)", "1:/x"},
        {"/", "/"},
        {R"(\)", "/"},
    };
    for (auto& c : cases) EXPECT_EQ(windowsShellPath(c.in), c.want) << c.in;
}

// A drive is one letter between the leading slash and either another slash or the end, so /cd/x
// and /1/x are merely given backslashes. The letter comes back in upper case, and a bare / is left
// alone.
TEST(WindowsHostPath, Table) {
    struct {
        std::string in, want;
    } cases[] = {
        {"/c", R"(C:\)"},
        {"/c/", R"(C:\)"},
        {"/c/Users/ann", R"(C:\Users\ann)"},
        {"/c/x/", R"(C:\x\)"},
        {"/cd/x", R"(\cd\x)"},
        {"//srv/share", R"(\\srv\share)"},
        {"/", "/"},
        {"a/b", R"(a\b)"},
        {"/1/x", R"(\1\x)"},
        {"/Z/tmp", R"(Z:\tmp)"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(windowsHostPath(c.in), c.want) << c.in;
}

TEST(WindowsPaths, RoundTrip) {
    for (std::string p : {"/c/Users/ann", "/c", "//srv/share/d", "/d/a b/c.txt"})
        EXPECT_EQ(windowsShellPath(windowsHostPath(p)), p) << p;
}

TEST(WindowsShellEnv, PathAndOrder) {
    Env in = {"A=1", R"(Path=C:\Windows;;C:\bin\)", "=C:=C:\\x", "NOEQ", "B=x=y"};
    Env want = {"A=1", "PATH=/c/Windows:/c/bin", "=C:=C:\\x", "NOEQ", "B=x=y"};
    EXPECT_EQ(windowsShellEnv(in), want);
    // Every other variable keeps its Windows form.
    EXPECT_EQ(windowsShellEnv({R"(TEMP=C:\tmp)"}), Env{R"(TEMP=C:\tmp)"});
}

// HOME is appended after the existing entries, in shell form, while USERPROFILE itself stays in
// Windows form.
TEST(WindowsShellEnv, HomeFromUserprofile) {
    EXPECT_EQ(windowsShellEnv({R"(USERPROFILE=C:\Users\ann)", "X=1"}),
              (Env{R"(USERPROFILE=C:\Users\ann)", "X=1", "HOME=/c/Users/ann"}));
    // The last USERPROFILE wins.
    EXPECT_EQ(windowsShellEnv({R"(USERPROFILE=C:\a)", R"(userprofile=D:\b)"}).back(), "HOME=/d/b");
    // Any HOME, in any case and even empty, suppresses it.
    EXPECT_EQ(windowsShellEnv({"home=", R"(USERPROFILE=C:\Users\ann)"}),
              (Env{"home=", R"(USERPROFILE=C:\Users\ann)"}));
    // Two entries in and two out: no second HOME was added.
    EXPECT_EQ(windowsShellEnv({R"(USERPROFILE=C:\Users\ann)", "HOME=/x"}).size(), 2u);
    // An empty USERPROFILE gives no HOME.
    EXPECT_EQ(windowsShellEnv({"USERPROFILE="}), Env{"USERPROFILE="});
}

TEST(WindowsHostEnv, PathBack) {
    // In this direction the spelling of Path is kept, and so is the trailing separator of its last
    // element. HOME and X look like drive paths but are not translated.
    Env in = {"Path=/c/Windows::/c/bin/", "HOME=/c/Users/ann", "X=/c/y"};
    Env want = {R"(Path=C:\Windows;C:\bin\)", "HOME=/c/Users/ann", "X=/c/y"};
    EXPECT_EQ(windowsHostEnv(in), want);
    EXPECT_EQ(windowsHostEnv({"PATH=/c/Windows:/c/bin"}), Env{R"(PATH=C:\Windows;C:\bin)"});
    // A Windows drive path in the shell's PATH is split at its colon.
    EXPECT_EQ(windowsHostEnv({R"(PATH=C:\bin)"}), Env{R"(PATH=C;\bin)"});
    // A bare PATH without an equals sign gains one, with an empty value.
    EXPECT_EQ(windowsHostEnv({"PATH"}), Env{"PATH="});
}

// A .. cancels the element before it. At the root it vanishes, but in a relative path with nothing
// left to cancel it stays: a/../../b gives ../b. When nothing remains the result is a single dot.
TEST(CleanPath, Table) {
    struct {
        std::string in, want;
    } cases[] = {
        {"", "."},          {"/", "/"},       {"//", "/"},           {"/.", "/"},
        {"/x/..", "/"},     {"/..", "/"},     {"/a//b/", "/a/b"},    {"/a/./b/../c", "/a/c"},
        {"a/b/../..", "."}, {"../a", "../a"}, {"a/../../b", "../b"}, {"./", "."},
        {"/../a/..", "/"},  {"abc/", "abc"},
    };
    for (auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// Repeated and trailing slashes produce no elements, while . and .. are kept as they are. BaseName
// is the last element, or / for slashes alone and . for empty input.
TEST(PathParts, ElementsAndBaseName) {
    struct {
        std::string_view in;
        std::vector<std::string_view> elems;
        std::string_view base;
    } cases[] = {
        {"", {}, "."},
        {"/", {}, "/"},
        {"///", {}, "/"},
        {"a", {"a"}, "a"},
        {"/a//b/", {"a", "b"}, "b"},
        {"a/./..//", {"a", ".", ".."}, ".."},
        {"//x", {"x"}, "x"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(PathElements(c.in), c.elems) << c.in;
        EXPECT_EQ(BaseName(c.in), c.base) << c.in;
    }
}

TEST(FileErrors, RecordsAndCause) {
    Error cause(Errc::notExist, "no such file or directory");
    Error e = PathError("open", "/x", cause);
    EXPECT_EQ(e.text(), "open /x: no such file or directory");
    EXPECT_TRUE(e.is(Errc::notExist));
    // One path for this record; the LinkError below is built from two.
    EXPECT_EQ(e.paths, 1);
    EXPECT_EQ(FileErrorCause(e).text(), "no such file or directory");

    Error r = LinkError("rename", "/a", "/b", Error(Errc::other, "invalid cross-device link"));
    EXPECT_EQ(r.text(), "rename /a /b: invalid cross-device link");
    EXPECT_EQ(FileErrorCause(r).text(), "invalid cross-device link");
    // Nested inside another error, the record is still found.
    Error outer(Errc::other, "copy", r);
    EXPECT_EQ(FileErrorCause(outer).text(), "invalid cross-device link");
    // An error that is no record is its own cause.
    Error plain(Errc::other, "boom");
    // The addresses are compared, so returning a copy with the same text would fail.
    EXPECT_EQ(&FileErrorCause(plain), &plain);
}

} // namespace
} // namespace fendral
