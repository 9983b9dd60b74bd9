// The platform-free parts of the program service: the search and the Windows command lines.
#include "libfendral/osprocs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace fendral {
namespace {

using Strings = std::vector<std::string>;

// The C runtime's reading of a command line after the program name.
Strings parseArgs(std::string_view s) {
    // Reads the text back independently of the quoting code, so the round-trip test can compare
    // its result with the original arguments. The outer loop gathers one argument per turn and the
    // inner loop its characters.
    Strings out;
    size_t i = 0;
    for (;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        // Blanks are skipped before this check, so empty input gives no arguments and trailing
        // blanks do not add an empty one.
        if (i >= s.size()) return out;
        std::string arg;
        bool quoted = false;
        for (; i < s.size(); ++i) {
            // What a run of backslashes means depends on the character after it, so the run is
            // counted first. Three before a quote give one backslash and a literal quote; two give
            // one backslash and a quote that opens or closes.
            size_t slashes = 0;
            while (i < s.size() && s[i] == '\\') ++slashes, ++i;
            if (i < s.size() && s[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                } else if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                    // Inside quotes a doubled quote stands for one quote and the quoting goes on.
                    // The extra step skips the second of the pair.
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            // Backslashes not followed by a quote are literal. They are added before the end
            // check, or those that close the input would be lost.
            arg.append(slashes, '\\');
            if (i >= s.size()) break;
            if (!quoted && (s[i] == ' ' || s[i] == '\t')) break;
            arg += s[i];
        }
        // Pushed even when empty, which is how a bare pair of quotes becomes an empty argument.
        out.push_back(arg);
    }
}

TEST(WindowsCommandLine, Exact) {
    EXPECT_EQ(windowsCommandLine({"prog", "a", "b c", ""}), R"(prog a "b c" "")");
    EXPECT_EQ(windowsCommandLine({"prog", R"(say "hi")"}), R"(prog "say \"hi\"")");
    // Unquoted, a trailing backslash stays single. In the quoted case below it is doubled, or it
    // would escape the closing quote.
    EXPECT_EQ(windowsCommandLine({"prog", R"(C:\dir\)"}), R"(prog C:\dir\)");
    EXPECT_EQ(windowsCommandLine({"prog", R"(C:\my dir\)"}), R"(prog "C:\my dir\\")");
    // The two backslashes before the quote are doubled to four, and a fifth escapes the quote
    // itself.
    EXPECT_EQ(windowsCommandLine({"prog", R"(a\\"b)"}), R"(prog "a\\\\\"b")");
    EXPECT_EQ(windowsCommandLine({"my prog"}), R"("my prog")");
    EXPECT_EQ(windowsQuotedSize(R"(a\"b)"), std::string(R"("a\\\"b")").size());
}

// cmd.exe reads its own line: what the user wrote reaches it, not the C runtime's escapes.
TEST(WindowsCommandLine, CommandInterpreterGetsTheWordsAsWritten) {
    EXPECT_TRUE(isCommandInterpreter(R"(C:\windows\system32\CMD.EXE)"));
    EXPECT_TRUE(isCommandInterpreter("/c/windows/system32/cmd"));
    // Only the last path component counts, so a folder named cmd.exe does not match.
    EXPECT_FALSE(isCommandInterpreter(R"(C:\cmd.exe\prog.exe)"));
    EXPECT_EQ(windowsCmdCommandLine({R"(C:\w\cmd.exe)", "/c", R"(echo "x y")"}),
              R"(C:\w\cmd.exe /c echo "x y")");
    EXPECT_EQ(windowsCmdCommandLine({R"(C:\my w\cmd.exe)", "/c", "echo", "a b", "", "q\\"}),
              R"("C:\my w\cmd.exe" /c echo "a b" "" q\)");
}

TEST(WindowsCommandLine, RoundTripsThroughTheRuntimeParser) {
    Strings args = {"plain",        "",      " ",         "two words", "tab\there",
                    R"(q"uote)",    R"(")",  R"(\)",      R"(\\)",     R"(trail\)",
                    R"(trail\\ x)", R"(\")", R"(a\\\"b)", "new\nline", "caf\xc3\xa9",
                    R"(%PATH%)",    "&|<>^", R"("")",     "'single'"};
    Strings line = {"prog"};
    line.insert(line.end(), args.begin(), args.end());
    std::string cl = windowsCommandLine(line);
    // An assertion, because substr(5) on the next line throws if the line is shorter than that.
    ASSERT_EQ(cl.substr(0, 5), "prog ");
    EXPECT_EQ(parseArgs(cl.substr(5)), args) << cl;
}

TEST(WindowsBatchCommandLine, QuotesByCmdRules) {
    auto r = windowsBatchCommandLine(R"(C:\x\run.bat)",
                                     {"run", "plain", "a b", "x&calc", R"(say "hi")", "", R"(d\)"});
    ASSERT_TRUE(r) << r.error().text();
    // The first and last quotes around the whole command are the pair that /c strips. Inner quotes
    // are doubled rather than escaped with a backslash, and the script path takes the place of the
    // first word, "run".
    EXPECT_EQ(
        *r,
        R"(cmd.exe /d /e:ON /v:OFF /c ""C:\x\run.bat" plain "a b" "x&calc" "say ""hi""" "" "d\\"")");
    // Every special character of cmd.exe stays inside quotes: the quote count before each is
    // odd, so none can end the command.
    for (std::string a : {"a&b", "a|b", "a>b", "(a)", "a^b", R"(a"&"b)", R"(""&x)", "!x!"}) {
        auto line = windowsBatchCommandLine(R"(C:\r.cmd)", {"r", a});
        ASSERT_TRUE(line) << a;
        // Six characters cover r.cmd and its closing quote, so counting starts outside quotes.
        std::string_view tail = std::string_view(*line).substr(line->find("r.cmd\"") + 6);
        int quotes = 0; // after the script name, once /c has stripped the outer pair
        for (char c : tail) {
            // For a"&"b the argument is written "a""&""b", with three quotes before the ampersand.
            // The !x! case has none of the counted characters and only checks that the argument is
            // accepted.
            if (c == '"') {
                ++quotes;
            } else if (std::string_view("&|<>()^").find(c) != std::string_view::npos) {
                EXPECT_EQ(quotes % 2, 1) << a << " in " << *line;
            }
        }
    }
}

TEST(WindowsBatchCommandLine, RefusesWhatCannotBePassed) {
    // A line break would end the command, and cmd.exe expands percent signs even inside quotes, so
    // quoting cannot protect either.
    for (std::string a : {"a\nb", "a\rb", "%PATH%", "100%"}) {
        auto r = windowsBatchCommandLine(R"(C:\r.bat)", {"r", a});
        ASSERT_FALSE(r) << a;
        EXPECT_TRUE(r.error().is(Errc::invalid));
    }
    EXPECT_FALSE(windowsBatchCommandLine(R"(C:\a"b.bat)", {"x"}));
    EXPECT_TRUE(isBatchFile("/c/x/RUN.BAT"));
    EXPECT_TRUE(isBatchFile("a.cmd"));
    EXPECT_FALSE(isBatchFile("a.exe"));
    EXPECT_FALSE(isBatchFile("bat"));
}

TEST(LookPathIn, WindowsExtensionsAndFolders) {
    auto exts = pathExtensions(".COM;.EXE;.BAT");
    // The leading empty entry stands for the name as typed, which is therefore tried before any
    // extension.
    EXPECT_EQ(exts, (Strings{"", ".com", ".exe", ".bat"}));
    EXPECT_EQ(pathExtensions(""), (Strings{"", ""}));
    EXPECT_EQ(pathExtensions(".A;;.B"), (Strings{"", ".a", "", ".b"}));

    Strings tried;
    std::set<std::string> present;
    // Records each probe in order and answers from the set, so the tests need no real files.
    auto exe = [&](const std::string& p) {
        tried.push_back(p);
        return present.count(p) > 0;
    };
    EXPECT_EQ(lookPathIn("git", {"/c/bin"}, exts, exe).error().text(),
              "executable file not found in %PATH%");
    EXPECT_EQ(tried, (Strings{"/c/bin/git", "/c/bin/git.com", "/c/bin/git.exe", "/c/bin/git.bat"}));

    present = {"/c/bin/git", "/c/bin/git.exe"};
    EXPECT_EQ(*lookPathIn("git", {"/c/bin"}, exts, exe), "/c/bin/git");
    // /d/git.com is a decoy: only /d/x is searched, not its parent. The trailing slash of /c/bin/
    // must not be doubled in the result.
    present = {"/c/bin/git.exe", "/d/git.com"};
    EXPECT_EQ(*lookPathIn("git", {"/d/x", "/c/bin/"}, exts, exe), "/c/bin/git.exe");
    present = {"/git"};
    EXPECT_EQ(*lookPathIn("git", {"/"}, exts, exe), "/git");
    present = {"./git"};
    EXPECT_EQ(*lookPathIn("git", {""}, exts, exe), "./git");

    // A name with a slash is checked alone.
    tried.clear();
    present = {};
    EXPECT_FALSE(lookPathIn("./tool", {"/c/bin"}, exts, exe));
    // The extensions are not tried either, so there is a single probe.
    EXPECT_EQ(tried, Strings{"./tool"});
    present = {"/c/x/tool"};
    EXPECT_EQ(*lookPathIn("/c/x/tool", {"/c/bin"}, exts, exe), "/c/x/tool");
}

TEST(WindowsExitStatus, FailuresNeverReadAsSuccess) {
    // Ordinary codes keep their low byte, so 258 gives 2; where that byte is zero, as in 256, the
    // status is 255. Exception codes give 128 plus a signal number, such as 139 for an access
    // violation.
    struct {
        std::uint32_t code;
        int status;
        std::string note;
    } cases[] = {
        {0, 0, ""},
        {3, 3, ""},
        {258, 2, ""},
        {256, 255, ""},
        {0x10000, 255, ""},
        {0x80000003, 3, ""},
        {0xBFFFFF00, 255, ""},
        {0xC0000005, 139, "ended by exception 0xC0000005 (access violation)"},
        {0xC00000FD, 139, "ended by exception 0xC00000FD (stack overflow)"},
        {0xC000001D, 132, "ended by exception 0xC000001D (illegal instruction)"},
        {0xC0000094, 136, "ended by exception 0xC0000094 (integer division by zero)"},
        {0xC0000409, 134, "ended by exception 0xC0000409 (stack buffer overrun)"},
        {0xC000013A, 130, ""},
        {0xC0000000, 134, "ended by exception 0xC0000000"},
        {0xE0434352, 134, "ended by exception 0xE0434352"},
        {0xEFFFFFFF, 134, "ended by exception 0xEFFFFFFF"},
        // exit -1 and -2: negative statuses, not exceptions
        {0xFFFFFFFF, 255, ""},
        {0xFFFFFFFE, 254, ""},
        {0xFFFFFF00, 255, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowsExitStatus(c.code), c.status) << std::hex << c.code;
        EXPECT_EQ(windowsEndNote(c.code), c.note) << std::hex << c.code;
    }
}

// The layout the C runtime reads at start: count, flag bytes, then unaligned handles.
TEST(CrtFds, BlockLayout) {
    constexpr size_t hs = sizeof(std::intptr_t);
    auto block = EncodeCrtFds({{3, crtOpen | crtPipe, 0x1234}, {5, crtOpen | crtDevice, 0x58}});
    ASSERT_TRUE(block);
    // Entries are indexed by descriptor, so the highest, 5, means six entries. With 8-byte handles
    // that is 58 bytes.
    ASSERT_EQ(block->size(), 4 + 6 * (1 + hs));
    // The explicit length keeps the embedded zero bytes, which would otherwise end the string.
    EXPECT_EQ(block->substr(0, 4), std::string("\x06\0\0\0", 4));
    EXPECT_EQ(block->substr(4, 6), std::string("\0\0\0\x09\0\x41", 6));
    // Descriptors that were not given have flag byte zero and a handle of all ones, which is -1.
    std::string closed(hs, '\xff');
    std::string h3(hs, '\0'), h5(hs, '\0');
    h3[0] = '\x34', h3[1] = '\x12', h5[0] = '\x58';
    EXPECT_EQ(block->substr(10), closed + closed + closed + h3 + closed + h5);

    auto none = EncodeCrtFds({});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::string(4, '\0'));
}

TEST(CrtFds, RoundTripAndLimits) {
    std::vector<CrtFd> fds = {
        {3, crtOpen, 0x10}, {4, crtOpen | crtPipe, 0x7ffffff0}, {9, crtOpen, 8}};
    auto block = EncodeCrtFds(fds);
    ASSERT_TRUE(block);
    auto back = DecodeCrtFds(*block);
    // The unused descriptors between 4 and 9 take up entries in the block but are not returned.
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].Fd, fds[i].Fd);
        EXPECT_EQ(back[i].Flags, fds[i].Flags);
        EXPECT_EQ(back[i].Handle, fds[i].Handle);
    }
    // A block cut short keeps its whole entries; an entry not open, or with no handle (-1, or
    // -2 for a standard descriptor without a console) is none.
    EXPECT_EQ(DecodeCrtFds(block->substr(0, block->size() - 1)).size(), 2u);
    // Three bytes are too few even for the count.
    EXPECT_TRUE(DecodeCrtFds(std::string("\x01\0\0", 3)).empty());
    auto odd = EncodeCrtFds({{3, 0, 0x10}, {4, crtOpen, -2}, {5, crtOpen, 0x20}});
    ASSERT_TRUE(odd);
    back = DecodeCrtFds(*odd);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Fd, 5);

    // The size must fit the start-up information's 16-bit field.
    int most = int((0xFFFF - 4) / (1 + sizeof(std::intptr_t))) - 1;
    // With 8-byte handles most is 7280: 7281 entries take 65533 bytes, and one more would make
    // 65542, over the limit of 65535.
    EXPECT_TRUE(EncodeCrtFds({{most, crtOpen, 1}}));
    auto big = EncodeCrtFds({{most + 1, crtOpen, 1}});
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().is(Errc::invalid));
}

} // namespace
} // namespace fendral
