// The editing utilities' start-up file: xargs.
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

const utilRecord xargsRecord{"xargs",
                             utilXargs,
                             "textutils",
                             "xargs [-0rt] [-n max] [-I replace] [command [arg...]]",
                             "Run a command with arguments read from standard input",
                             false};

// ---- xargs ----

// Cuts text into items: blanks, tabs and line feeds separate; quotes group (no line feed inside)
// and a backslash takes the next byte literally.
fendral::Result<std::vector<std::string>> xargsSplit(std::string_view text) {
    std::vector<std::string> items;
    std::string cur;
    bool begun = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            size_t close = text.find(c, i + 1);
            size_t nl = text.find('\n', i + 1);
            if (close == std::string_view::npos || (nl != std::string_view::npos && nl < close))
                return fendral::fail(fendral::Errc::other,
                                     std::string("unmatched ") + (c == '"' ? "double" : "single") +
                                         " quote; by default quotes are special to xargs unless "
                                         "you use the -0 option");
            cur.append(text.substr(i + 1, close - i - 1));
            begun = true;
            i = close;
        } else if (c == '\\' && i + 1 < text.size()) {
            cur += text[++i];
            begun = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (begun) items.push_back(std::move(cur));
            cur.clear();
            begun = false;
        } else {
            cur += c;
            begun = true;
        }
    }
    if (begun) items.push_back(std::move(cur));
    return items;
}

namespace {

// The longest command line one run may have (each word and a separator counted): the limit of
// a program's command line on Windows.
constexpr size_t maxCommandLine = 32767;

struct xargsRun {
    Shell& sh;
    bool trace = false;
    int result = 0;

    // Runs one command line; false when the runs must stop.
    bool run(const argList& words) {
        if (trace) {
            std::string line;
            for (size_t i = 0; i < words.size(); ++i) {
                if (i) line += ' ';
                line += words[i];
            }
            line += '\n';
            sh.writeErr(line);
        }
        int saved = sh.status;
        auto r = dispatch(sh, words);
        int st = sh.status;
        sh.status = saved;
        if (!r) {
            result = 1;
            return false;
        }
        if (st == 255) {
            utilError(sh, "xargs", "%s: exited with status 255; aborting", words[0]);
            result = 124;
            return false;
        }
        if (st == 126 || st == 127) {
            result = st;
            return false;
        }
        if (st > 0) result = 123;
        return !interrupted(sh);
    }
};

} // namespace

int utilXargs(Shell& sh, const argList& args) {
    auto o = parseOptions(sh, "xargs", std::span(args).subspan(1), "0I:n:rt", optMode::tryLine);
    if (!o.ok) return 1;
    bool nul = o.has('0'), noEmpty = o.has('r');
    const std::string* replace = o.value('I');
    size_t max = 0;
    if (const std::string* n = o.value('n')) {
        bool good = !n->empty() && n->size() < 19;
        for (char c : *n) good = good && c >= '0' && c <= '9';
        if (good) max = std::stoull(*n);
        if (!good || max < 1) {
            utilError(sh, "xargs", "invalid number \"%s\" for -n option", *n);
            return 1;
        }
    }
    argList cmd = o.operands;
    if (cmd.empty()) cmd.push_back("echo");

    std::string data;
    {
        auto in = sh.stdin_();
        std::string buf(64 * 1024, '\0');
        for (;;) {
            auto r = readBlock(sh, *in, true, buf);
            if (r && *r == 0) break;
            if (!r) {
                if (r.error().is(fendral::Errc::eof)) break;
                if (r.error().is(fendral::Errc::interruptCtl)) return 1;
                // Items cut short by a read error would run the command on a part of them.
                utilError(sh, "xargs", "read error: %s", errText(r.error()));
                return 1;
            }
            data.append(buf.data(), *r);
        }
    }
    std::vector<std::string> items;
    if (nul) {
        size_t start = 0;
        for (size_t i = 0; i < data.size(); ++i)
            if (data[i] == '\0') {
                items.emplace_back(data, start, i - start);
                start = i + 1;
            }
        if (start < data.size()) items.emplace_back(data, start);
    } else if (replace) {
        for (auto line : splitLines(data)) {
            size_t k = line.find_first_not_of(" \t");
            if (k == std::string_view::npos) continue;
            items.emplace_back(line.substr(k));
        }
    } else {
        auto split = xargsSplit(data);
        if (!split) {
            utilError(sh, "xargs", "%s", split.error().message());
            return 1;
        }
        items = std::move(*split);
    }

    xargsRun runner{sh, o.has('t')};
    if (replace) {
        for (const auto& item : items) {
            argList words;
            for (const auto& w : cmd) {
                std::string r;
                if (replace->empty()) {
                    for (char c : w) {
                        r += item;
                        r += c;
                    }
                    r += item;
                } else {
                    for (size_t i = 0; i < w.size();) {
                        if (w.compare(i, replace->size(), *replace) == 0) {
                            r += item;
                            i += replace->size();
                        } else {
                            r += w[i++];
                        }
                    }
                }
                words.push_back(std::move(r));
            }
            if (!runner.run(words)) break;
        }
        return runner.result;
    }
    if (items.empty()) {
        if (!noEmpty) runner.run(cmd);
        return runner.result;
    }
    size_t fixed = 0;
    for (const auto& w : cmd) fixed += w.size() + 1;
    size_t i = 0;
    while (i < items.size()) {
        argList words = cmd;
        size_t len = fixed;
        size_t j = i;
        while (j < items.size() && (max == 0 || j - i < max) &&
               (j == i || len + items[j].size() + 1 <= maxCommandLine)) {
            len += items[j].size() + 1;
            words.push_back(items[j++]);
        }
        i = j;
        if (!runner.run(words)) break;
    }
    return runner.result;
}

} // namespace ombrel
