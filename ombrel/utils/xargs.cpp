// The editing utilities' start-up file: xargs.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/numparse.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/pipe.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

int utilXargs(Shell& sh, const argList& args);

const utilRecord xargsRecord{.name = "xargs",
                             .entry = utilXargs,
                             .group = "textutils",
                             .usage = "xargs [-0rt] [-n max] [-I replace] [command [arg...]]",
                             .summary = "Run a command with arguments read from standard input",
                             .system = false};

// ---- xargs ----

namespace {

// Cuts standard input into items as it arrives, so that a command runs as soon as its items are
// in. words: blanks, tabs and line feeds separate; quotes group (no line feed inside) and a
// backslash takes the next byte literally. lines (-I): each line without its leading blanks,
// blank lines skipped. nul (-0): the pieces between NUL bytes.
class itemScanner {
  public:
    enum class mode { words, lines, nul };
    explicit itemScanner(mode m) : mode_(m) {}

    // Adds the items that data completes to out; an unmatched quote is an error.
    std::optional<std::string> feed(std::string_view data, std::deque<std::string>& out) {
        for (char c : data) {
            if (mode_ == mode::nul) {
                if (c == '\0')
                    emit(out);
                else
                    add(c);
                continue;
            }
            if (mode_ == mode::lines) {
                if (c == '\n') {
                    if (begun_) emit(out);
                    cur_.clear();
                } else if (begun_ || (c != ' ' && c != '\t')) {
                    add(c);
                }
                continue;
            }
            if (quote_) {
                if (c == '\n') return unmatched();
                if (c == quote_)
                    quote_ = 0;
                else
                    cur_ += c;
            } else if (escape_) {
                escape_ = false;
                add(c);
            } else if (c == '"' || c == '\'') {
                quote_ = c;
                begun_ = true;
            } else if (c == '\\') {
                escape_ = true;
            } else if (c == ' ' || c == '\t' || c == '\n') {
                if (begun_) emit(out);
            } else {
                add(c);
            }
        }
        return std::nullopt;
    }

    // The end of the input: the last item, unless a quote is still open.
    std::optional<std::string> finish(std::deque<std::string>& out) {
        if (quote_) return unmatched();
        if (escape_) add('\\');
        if (begun_ && (mode_ != mode::nul || !cur_.empty())) emit(out);
        return std::nullopt;
    }

  private:
    void add(char c) {
        cur_ += c;
        begun_ = true;
    }
    void emit(std::deque<std::string>& out) {
        out.push_back(std::move(cur_));
        cur_.clear();
        begun_ = false;
    }
    std::string unmatched() const {
        return std::string("unmatched ") + (quote_ == '"' ? "double" : "single") +
               " quote; by default quotes are special to xargs unless you use the -0 option";
    }

    mode mode_;
    std::string cur_;
    bool begun_ = false, escape_ = false;
    char quote_ = 0;
};

// The items of standard input one at a time, read a block at a time only when needed.
class itemSource {
  public:
    itemSource(Shell& sh, itemScanner::mode m)
        : sh_(sh), in_(sh.stdin_()), mayBlock_(readMayBlock(*in_)), scan_(m) {}

    // The next item; nothing at the end of the input or once it failed (failed() then says so,
    // the failure reported).
    std::optional<std::string> next() {
        while (ready_.empty()) {
            if (ended_) return std::nullopt;
            auto n = readBlock(sh_, *in_, mayBlock_, buf_);
            std::optional<std::string> err;
            if (n) {
                err = scan_.feed(std::string_view(buf_.data(), *n), ready_);
            } else if (n.error().is(fendral::Errc::eof)) {
                ended_ = true;
                err = scan_.finish(ready_);
            } else {
                ended_ = failed_ = true;
                // The item a read error cut short is dropped; the whole ones before it run.
                if (!isInterrupt(n.error()))
                    utilError(sh_, "xargs", "read error: %s", errText(n.error()));
                break;
            }
            if (err) {
                utilError(sh_, "xargs", "%s", *err);
                ended_ = failed_ = true;
            }
        }
        if (ready_.empty()) return std::nullopt;
        std::string item = std::move(ready_.front());
        ready_.pop_front();
        return item;
    }
    bool failed() const { return failed_; }

  private:
    Shell& sh_;
    std::shared_ptr<fendral::Reader> in_;
    bool mayBlock_;
    itemScanner scan_;
    std::string buf_ = std::string(64 * 1024, '\0');
    std::deque<std::string> ready_;
    bool ended_ = false, failed_ = false;
};

} // namespace

namespace {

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
        // The command must not read the items still to come.
        static const auto none =
            std::make_shared<fdesc>(fdesc{std::make_shared<nullReader>(), nullptr, nullptr});
        auto it = sh.fds.find(0);
        fdRef in = it != sh.fds.end() ? it->second : nullptr;
        sh.fds[0] = none;
        auto r = dispatch(sh, words);
        if (in)
            sh.fds[0] = in;
        else
            sh.fds.erase(0);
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
        return !interrupted(sh) && !outputBroken(sh);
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
        auto v = fendral::parseUint(*n);
        if (v) max = static_cast<size_t>(*v);
        if (!v || max < 1) {
            utilError(sh, "xargs", "invalid number \"%s\" for -n option", *n);
            return 1;
        }
    }
    argList cmd = o.operands;
    if (cmd.empty()) cmd.push_back("echo");

    itemSource items(sh, nul       ? itemScanner::mode::nul
                         : replace ? itemScanner::mode::lines
                                   : itemScanner::mode::words);
    xargsRun runner{sh, o.has('t')};
    if (replace) {
        while (auto item = items.next()) {
            argList words;
            for (const auto& w : cmd) {
                std::string r;
                if (replace->empty()) {
                    for (char c : w) {
                        r += *item;
                        r += c;
                    }
                    r += *item;
                } else {
                    for (size_t i = 0; i < w.size();) {
                        if (w.compare(i, replace->size(), *replace) == 0) {
                            r += *item;
                            i += replace->size();
                        } else {
                            r += w[i++];
                        }
                    }
                }
                words.push_back(std::move(r));
            }
            if (!runner.run(words)) return runner.result;
        }
        return items.failed() ? 1 : runner.result;
    }
    size_t fixed = 0;
    for (const auto& w : cmd) fixed += commandWordSize(w);
    // An item that did not fit the last command line starts the next one.
    std::optional<std::string> carry = items.next();
    if (!carry) {
        if (items.failed()) return 1;
        if (!noEmpty) runner.run(cmd);
        return runner.result;
    }
    while (carry) {
        argList words = cmd;
        size_t len = fixed, count = 0;
        for (;;) {
            len += commandWordSize(*carry);
            words.push_back(std::move(*carry));
            carry.reset();
            // A full line runs before the next item is read.
            if (max != 0 && ++count == max) break;
            carry = items.next();
            if (!carry || len + commandWordSize(*carry) > maxCommandLine) break;
        }
        // The items gathered before a failed read or an unmatched quote still run.
        if (!runner.run(words)) return runner.result;
        if (!carry) carry = items.next();
    }
    return items.failed() ? 1 : runner.result;
}

} // namespace ombrel
