/*
 * Evaluates the conditions of test and [, giving status 0 for true, 1 for false and 2 for an
 * error. biTest strips the command name and the closing bracket and hands the rest to a tester,
 * whose expr() settles short forms by their word count and otherwise descends through or_, and_,
 * not_ and primary. These share the position pos_, and each step must move it past the words it
 * used. The leaves call unaryTest or binaryTest, which compare text and numbers or ask the shell's
 * file service. Errors come back as values, and biTest prints them.
 */
#include "ombrel/utils/test.hpp"

#include <array>

#include "libfendral/numparse.hpp"
#include "libfendral/osfiles.hpp"
#include "ombrel/redir.hpp"
#include "ombrel/utils/table.hpp"

namespace ombrel {

const utilRecord testRecord{.name = "test",
                            .entry = biTest,
                            .group = "",
                            .usage = "test expression, [ expression ]",
                            .summary = "Test a condition: files, strings and numbers",
                            .system = false,
                            .silent = true};
const utilRecord bracketTestRecord{.name = "[",
                                   .entry = biTest,
                                   .group = "",
                                   .usage = "[ expression ]",
                                   .summary = "Test a condition (as test)",
                                   .system = false,
                                   .silent = true};

namespace {

std::unexpected<testError> testFail(std::string msg) {
    return std::unexpected(testError{std::move(msg)});
}

using fendral::FileType;

// -nt, -ot and -ef compare what the file service says of both files (links followed). A file
// that cannot be examined is older than any that can, and the same as none.
testResult<bool> fileCompare(const Shell& sh, std::string_view op, std::string_view left,
                             std::string_view right) {
    auto stat = [&](std::string_view p) -> fendral::Result<fendral::FileInfo> {
        if (p.empty() || !sh.host.files) return fendral::fail(fendral::Errc::notExist, "");
        return sh.host.files->Stat(sh.resolve(p));
    };
    auto a = stat(left);
    auto b = stat(right);
    // The order of the tests keeps a missing file from being dereferenced: with only the left
    // present this is true, with neither it is false.
    if (op == "-nt") return a && (!b || a->modTime > b->modTime);
    if (op == "-ot") return b && (!a || a->modTime < b->modTime);
    if (!a || !b) return false;
    // Without file identities (a platform that reports none) the resolved paths decide.
    if (a->ino == 0 && b->ino == 0) return sh.resolve(left) == sh.resolve(right);
    // Inode numbers are unique only within one device, so both must match.
    return a->dev == b->dev && a->ino == b->ino;
}

// A descriptor of the command's table as stat of it would see it: a file, pipe or device of the
// system as itself, a stream of the shell alone (a here-document, a pipe between stages, a
// capture) as a pipe readable or writable as the descriptor is.
fendral::Result<fendral::FileInfo> descriptorInfo(const Shell& sh, int fd) {
    auto d = openDescriptor(sh, fd);
    if (!d) return fendral::fail(d.error());
    long long h = fendral::nativeHandleOf((*d)->r.get());
    if (h < 0) h = fendral::nativeHandleOf((*d)->w.get());
    if (h >= 0) return fendral::HandleInfo(h);
    fendral::FileInfo fi;
    fi.mode.type = FileType::namedPipe;
    // A stream open both ways gets 0600, which lets -r and -w in unaryTest answer through their
    // usual masks.
    fi.mode.perm = ((*d)->r ? 0400u : 0u) | ((*d)->w ? 0200u : 0u);
    return fi;
}

} // namespace

// Each letter here has an answer in unaryTest; one added without a case there would end in its
// "unknown operand" error. -a and -o are absent because and_ and or_ use them as connectives.
bool isUnary(std::string_view w) {
    return w.size() == 2 && w[0] == '-' &&
           std::string_view("bcdefghLnprsStuwxz").find(w[1]) != std::string_view::npos;
}

bool isBinary(std::string_view w) {
    static constexpr std::array<std::string_view, 13> ops = {
        "=", "!=", "<", ">", "-eq", "-ne", "-lt", "-le", "-gt", "-ge", "-nt", "-ot", "-ef"};
    for (auto op : ops)
        if (w == op) return true;
    return false;
}

testResult<std::int64_t> testNumber(std::string_view text) {
    // The usual operand, a few plain digits, needs neither trimming nor a range check.
    if (!text.empty() && text.size() < 19) {
        // At most 18 digits get here, and 999999999999999999 is below the 64-bit limit of
        // 9223372036854775807, so the sum can't overflow. "12a" stops at i = 2 and goes on to the
        // full parser, as signed text does.
        std::int64_t n = 0;
        size_t i = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            n = n * 10 + (text[i] - '0');
        if (i == text.size()) return n;
    }
    if (auto v = fendral::parseInt(fendral::trimSpace(text))) return *v;
    return testFail("Illegal number: " + std::string(text));
}

testResult<bool> unaryTest(const Shell& sh, std::string_view op, std::string_view operand) {
    char c = op.size() == 2 ? op[1] : 0;
    if (c == 'n') return !operand.empty();
    if (c == 'z') return operand.empty();
    if (c == 't') return false;
    // An empty operand names no file, so it is false instead of being resolved against the current
    // directory.
    if (operand.empty() || !sh.host.files) return false;
    std::string path = sh.resolve(operand);
    // -h and -L ask about the link itself; Stat would follow it and report the target's type.
    auto info = (c == 'h' || c == 'L') ? sh.host.files->Lstat(path) : sh.host.files->Stat(path);
    // /dev/stdin, /dev/fd/N and the like name the command's own descriptors.
    if (c != 'h' && c != 'L')
        if (auto fd = descriptorPath(sh, operand)) info = descriptorInfo(sh, *fd);
    // A file that can't be examined makes the test false, not an error, so the command ends with 1
    // and not 2.
    if (!info) return false;
    FileType t = info->mode.type;
    std::uint32_t perm = info->mode.perm;
    switch (c) {
    case 'e':
        return true;
    case 'f':
        return t == FileType::regular;
    case 'd':
        return t == FileType::dir;
    case 'h':
    case 'L':
        return t == FileType::symlink;
    case 'b':
        return t == FileType::device;
    case 'c':
        return t == FileType::charDevice;
    case 'p':
        return t == FileType::namedPipe;
    case 'S':
        return t == FileType::socket;
    case 'u':
        return (perm & 04000) != 0;
    case 'g':
        return (perm & 02000) != 0;
    case 'r':
        return (perm & 0444) != 0;
    case 'w':
        return (perm & 0222) != 0;
    case 'x':
        // A directory passes -x even with no execute bit set.
        return (perm & 0111) != 0 || t == FileType::dir;
    case 's':
        return info->size > 0;
    }
    return testFail(std::string(op) + ": unknown operand");
}

// Text and file operators are settled before any number is parsed, so their operands may be any
// words. "01" = "1" is false as text, while 01 -eq 1 is true; likewise "10" < "9" holds as text.
testResult<bool> binaryTest(const Shell& sh, std::string_view op, std::string_view left,
                            std::string_view right) {
    if (op == "=") return left == right;
    if (op == "!=") return left != right;
    if (op == "<") return left < right;
    if (op == ">") return left > right;
    if (op == "-nt" || op == "-ot" || op == "-ef") return fileCompare(sh, op, left, right);
    auto l = testNumber(left);
    if (!l) return std::unexpected(l.error());
    auto r = testNumber(right);
    if (!r) return std::unexpected(r.error());
    if (op == "-eq") return *l == *r;
    if (op == "-ne") return *l != *r;
    if (op == "-lt") return *l < *r;
    if (op == "-le") return *l <= *r;
    if (op == "-gt") return *l > *r;
    if (op == "-ge") return *l >= *r;
    return testFail(std::string(op) + ": unknown operand");
}

testResult<bool> tester::expr() {
    // Counts the words still ahead, not all of them, because expr() calls itself after stepping
    // over a "!".
    size_t left = w_.size() - pos_;
    const auto& w = w_;
    size_t p = pos_;
    switch (left) {
    case 1:
        pos_ += 1;
        // A lone word is true when not empty, even if it looks like an operator: "test -f" is
        // true.
        return !w[p].empty();
    case 2:
        if (std::string_view(w[p]) == "!") {
            pos_ += 2;
            return w[p + 1].empty();
        }
        if (isUnary(w[p])) {
            pos_ += 2;
            return unaryTest(sh_, w[p], w[p + 1]);
        }
        break;
    case 3:
        // The middle word is tried before a leading "!", so "! = !" compares two strings and is
        // true.
        if (isBinary(w[p + 1])) {
            pos_ += 3;
            return binaryTest(sh_, w[p + 1], w[p], w[p + 2]);
        }
        [[fallthrough]];
    case 4:
        if (std::string_view(w[p]) == "!") {
            pos_ += 1;
            // Four words such as "! a = b" leave three here, which the case above then compares.
            // Each call has one word fewer, so the depth stays small.
            auto v = expr();
            if (!v) return v;
            return !*v;
        }
        break;
    }
    return or_();
}

// and_ takes a whole run of -a before -o is looked for, so "x -o y -a z" means x or (y and z).
testResult<bool> tester::or_() {
    auto v = and_();
    if (!v) return v;
    bool any = *v;
    while (pos_ < w_.size() && w_[pos_] == "-o") {
        ++pos_;
        // The right side is evaluated even when the answer is known, since pos_ has to move past
        // it. Its errors therefore count too: "a -o b -eq 3" fails on the number b.
        auto r = and_();
        if (!r) return r;
        any = any || *r;
    }
    return any;
}

testResult<bool> tester::and_() {
    auto v = not_();
    if (!v) return v;
    bool all = *v;
    while (pos_ < w_.size() && w_[pos_] == "-a") {
        ++pos_;
        auto r = not_();
        if (!r) return r;
        all = all && *r;
    }
    return all;
}

testResult<bool> tester::not_() {
    // A run of "!" is counted rather than recursed into, so no word count can exhaust the stack.
    bool negate = false;
    while (pos_ < w_.size() && w_[pos_] == "!") {
        ++pos_;
        negate = !negate;
    }
    auto v = primary();
    if (!v) return v;
    return *v != negate;
}

testResult<bool> tester::primary() {
    if (pos_ >= w_.size()) return testFail("argument expected");
    const std::string& w = w_[pos_];
    if (w == "(") {
        ++pos_;
        auto v = or_();
        if (!v) return v;
        if (pos_ >= w_.size() || w_[pos_] != ")") return testFail("closing paren expected");
        ++pos_;
        return v;
    }
    // The comparison is looked for before a unary operator, so in a longer expression "-f = -f"
    // compares two strings.
    if (pos_ + 1 < w_.size() && isBinary(w_[pos_ + 1])) {
        if (pos_ + 2 >= w_.size()) return testFail(w_[pos_ + 1] + ": argument expected");
        // pos_ is moved first, so the left operand, the operator and the right operand now lie 3,
        // 2 and 1 behind it.
        pos_ += 3;
        return binaryTest(sh_, w_[pos_ - 2], w_[pos_ - 3], w_[pos_ - 1]);
    }
    if (!isUnary(w)) {
        ++pos_;
        return !w.empty();
    }
    if (pos_ + 1 >= w_.size()) return testFail("argument expected");
    pos_ += 2;
    return unaryTest(sh_, w, w_[pos_ - 1]);
}

int biTest(Shell& sh, const std::vector<std::string>& args) {
    bool bracket = !args.empty() && std::string_view(args[0]) == "[";
    std::span<const std::string> words(args);
    if (!words.empty()) words = words.subspan(1);
    if (bracket) {
        if (words.empty() || std::string_view(words.back()) != "]") {
            sh.errorf("[: missing ]");
            return 2;
        }
        words = words.first(words.size() - 1);
    }
    // No expression at all is false, not an error.
    if (words.empty()) return 1;
    tester t(sh, words);
    auto r = t.expr();
    // Evaluation can succeed without using all the words: "a b c" stops after a, with pos at 1 of
    // 3, and becomes an error here.
    if (r && t.pos() < t.size()) r = testFail("unexpected operator");
    if (!r) {
        sh.errorf("%s: %s", bracket ? "[" : "test", r.error().msg);
        return 2;
    }
    return *r ? 0 : 1;
}

} // namespace ombrel
