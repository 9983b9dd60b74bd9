// grep: its option scan, the basic-pattern translation and the line scanner.
#include "ombrel/utils/grep.hpp"

#include <algorithm>
#include <cstring>

#include "libfendral/ioblock.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/regexp/basic.hpp"
#include "libfendral/regexp/regexp.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

namespace rx = fendral::regexp;

int utilGrep(Shell& sh, const argList& args);

const utilRecord grepRecord{.name = "grep",
                            .entry = utilGrep,
                            .group = "textutils",
                            .usage = "grep [-EFcHhiLlnqrsvwx] [-e pattern]... [pattern] [file...]",
                            .summary = "Print the lines that match a pattern",
                            .system = true,
                            .failStatus = 2};

fendral::Result<std::string> breToRE2(std::string_view p) {
    static constexpr rx::BasicSyntax basic{.wordEdges = true,
                                           .escapes = "wWsS",
                                           .unmatchedBracket = "Unmatched [, [^, [:, [., or [=",
                                           .backReference = "back-references are not supported"};
    return rx::TranslateBasic(p, basic);
}

namespace {

struct grepRun {
    Shell& sh;
    bool opt[256] = {};
    rx::Regexp re;
    rx::Needles needles; // texts one of which every selected line holds
    bool showNames = false;
    bool selected = false;
    bool failed = false;
    bool stop = false; // interrupted
    stdoutBuffer out;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dirs; // the folders being walked

    grepRun(Shell& s, rx::Regexp r) : sh(s), re(std::move(r)), needles(re.Required()), out(s) {}
    bool has(char c) const { return opt[static_cast<unsigned char>(c)]; }

    // walked: met inside a folder being walked rather than named as an operand.
    void step(const std::string& name, bool walked = false);
    void scan(const std::string& name, fendral::Reader& r, bool mayBlock);
};

constexpr size_t maxLine = 1073741824;

// The last c in [p, p + n), or null.
const char* lastByteOf(const char* p, char c, size_t n) {
    while (n > 0)
        if (p[--n] == c) return p + n;
    return nullptr;
}
constexpr size_t maxWalkDepth = 256;

void grepRun::step(const std::string& name, bool walked) {
    if (stop || out.failed()) return;
    if (interrupted(sh)) {
        stop = true;
        return;
    }
    if (has('r') && name != "-") {
        std::string path = sh.resolve(name);
        auto info = sh.host.files->Stat(path);
        // A walk reads only regular files: a FIFO, socket or device inside the tree could block
        // for ever or never end.
        if (walked && info && !info->IsDir() && !info->mode.isRegular()) return;
        if (info && info->IsDir()) {
            // A link cycle would grow the path without end: a folder already on the walk, or a
            // walk deeper than any real tree, is passed over.
            std::pair id{info->dev, info->ino};
            if (dirs.size() >= maxWalkDepth) return;
            if (id.second != 0)
                for (const auto& d : dirs)
                    if (d == id) return;
            auto entries = sh.host.files->ReadDir(path);
            if (!entries) return;
            std::string base = name;
            if (!base.empty() && base.back() == '/') base.pop_back();
            dirs.push_back(id);
            for (const auto& e : *entries) {
                step(base + "/" + e.name, true);
                if (stop) break;
            }
            dirs.pop_back();
            return;
        }
    }
    auto in = openInput(sh, name);
    if (!in) {
        if (!has('s')) utilError(sh, "grep", "%s: %s", name, errText(in.error()));
        failed = true;
        return;
    }
    scan(name, *in->r, in->mayBlock);
    (void)in->close();
}

void grepRun::scan(const std::string& name, fendral::Reader& r, bool mayBlock) {
    std::string_view shown = name == "-" ? std::string_view("(standard input)") : name;
    const bool invert = has('v'), quiet = has('q'), number = has('n');
    const bool lines = !has('c') && !has('l') && !has('L') && !quiet;
    // A long line grows the buffer in place, never zero-filled nor copied.
    growBuffer buf;
    buf.grow(65536);
    std::unique_ptr<char[]> bounce;
    size_t begin = 0, end = 0; // the unscanned bytes
    bool eof = false;
    std::int64_t lineNo = 0, count = 0;
    // Lines without any of the needed texts cannot match: they are passed over in one step.
    const bool skip = !invert && needles.Useful();
    needles.Forget();
    for (;;) {
        if (skip && begin < end) {
            size_t hit = needles.Find(std::string_view(buf.data(), end), begin);
            size_t upto = begin; // the start of the first line that may match
            if (hit != std::string_view::npos) {
                upto = hit;
                while (upto > begin && buf.data()[upto - 1] != '\n') --upto;
            } else if (const char* last = static_cast<const char*>(
                           lastByteOf(buf.data() + begin, '\n', end - begin))) {
                upto = static_cast<size_t>(last - buf.data()) + 1;
            }
            if (number) lineNo += std::count(buf.data() + begin, buf.data() + upto, '\n');
            begin = upto;
        }
        const char* nl =
            static_cast<const char*>(std::memchr(buf.data() + begin, '\n', end - begin));
        std::string_view line;
        if (nl) {
            line =
                std::string_view(buf.data() + begin, static_cast<size_t>(nl - buf.data()) - begin);
            begin = static_cast<size_t>(nl - buf.data()) + 1;
        } else if (!eof) {
            if (interrupted(sh)) {
                stop = true;
                return;
            }
            if (begin > 0) {
                std::memmove(buf.data(), buf.data() + begin, end - begin);
                end -= begin;
                begin = 0;
            }
            if (end == buf.size()) {
                if (buf.size() >= maxLine) return;
                buf.grow(std::min(buf.size() * 2, maxLine));
            }
            needles.Forget();
            // Reads go on until a line ends or the buffer is full, so that an unfinished long
            // line is searched again only as often as the buffer doubles.
            for (;;) {
                auto n = readGrown(sh, r, mayBlock, buf, end, buf.size() - end, bounce);
                if (!n) {
                    if (isInterrupt(n.error())) {
                        stop = true;
                        return;
                    }
                    // A read error is reported; what was read before it is still scanned.
                    if (!n.error().is(fendral::Errc::eof)) {
                        if (!has('s')) utilError(sh, "grep", "%s: %s", shown, errText(n.error()));
                        failed = true;
                    }
                    eof = true;
                    break;
                }
                const size_t at = end;
                end += *n;
                if (*n == 0 || end == buf.size() || std::memchr(buf.data() + at, '\n', *n)) break;
            }
            continue;
        } else if (begin < end) {
            line = std::string_view(buf.data() + begin, end - begin);
            begin = end;
        } else {
            break;
        }
        // A CR before the line end is not matched, but it is printed: the line goes out as read.
        std::string_view text = line;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        ++lineNo;
        if (re.Match(text) == invert) continue;
        selected = true;
        if (quiet) return;
        ++count;
        if (lines) {
            std::string& o = out.out();
            if (showNames) {
                o.append(shown);
                o += ':';
            }
            if (number) {
                o += std::to_string(lineNo);
                o += ':';
            }
            out.commit();
            out.write(line); // a long line goes out from where it is
            out.put('\n');
        }
    }
    if (has('c')) {
        if (showNames)
            out.write(std::string(shown) + ":" + std::to_string(count) + "\n");
        else
            out.write(std::to_string(count) + "\n");
    } else if ((has('l') && count > 0) || (has('L') && count == 0)) {
        out.write(std::string(shown) + "\n");
    }
}

} // namespace

int utilGrep(Shell& sh, const argList& args) {
    auto p = parseOptions(sh, "grep", std::span(args).subspan(1),
                          "EFGcilLnqsvxwhHre:", optMode::anywhere);
    if (!p.ok) return 2;
    bool opt[256] = {};
    std::vector<std::string> patterns, operands = std::move(p.operands);
    bool sawE = false;
    for (const optVal& o : p.opts) {
        if (o.c == 'e') {
            patterns.push_back(o.v);
            sawE = true;
        } else {
            opt[static_cast<unsigned char>(o.c)] = true;
        }
    }
    auto has = [&](char c) { return opt[static_cast<unsigned char>(c)]; };
    if (!sawE) {
        if (operands.empty()) {
            utilError(sh, "grep", "no pattern given");
            return 2;
        }
        std::string_view first = operands.front();
        for (;;) {
            size_t nl = first.find('\n');
            patterns.emplace_back(first.substr(0, nl));
            if (nl == std::string_view::npos) break;
            first.remove_prefix(nl + 1);
        }
        operands.erase(operands.begin());
    }
    std::string expr = has('i') ? "(?i)" : "";
    for (size_t k = 0; k < patterns.size(); ++k) {
        std::string one;
        if (has('F')) {
            one = rx::QuoteMeta(patterns[k]);
        } else if (!has('E')) {
            auto t = breToRE2(patterns[k]);
            if (!t) {
                utilError(sh, "grep", "%s", t.error().message());
                return 2;
            }
            one = std::move(*t);
        } else {
            one = patterns[k];
        }
        if (has('x'))
            one = "^(?:" + one + ")$";
        else if (has('w'))
            one = "(?:^|\\W)(?:" + one + ")(?:\\W|$)";
        if (k > 0) expr += '|';
        expr += "(?:" + one + ")";
    }
    auto re = rx::Compile(expr);
    if (!re) {
        utilError(sh, "grep", "%s", re.error().message());
        return 2;
    }
    grepRun run(sh, std::move(*re));
    std::memcpy(run.opt, opt, sizeof opt);
    if (operands.empty()) operands.push_back("-");
    run.showNames = has('H') || ((operands.size() >= 2 || has('r')) && !has('h'));
    for (const auto& op : operands) {
        run.step(op);
        if (run.stop) return 2;
        if (has('q') && run.selected) return 0;
    }
    if (run.failed) return 2;
    return run.selected ? 0 : 1;
}

} // namespace ombrel
