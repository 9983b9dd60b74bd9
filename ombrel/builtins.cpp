/*
 * Holds the two command tables and the commands that steer the shell, print, read input and change
 * folder. A command word is found through a hash index over rows kept in start-up order. Special
 * built-ins set the shell's status themselves and steer it by returning a control error, which
 * travels up as a failed Status; regular ones return their exit status as a number. They share the
 * Shell object: its status, variables, current folder and standard streams. UseUtilities has to
 * run before the first call of builtins(), because that table is built once and then kept.
 */
#include "ombrel/builtins.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>

#include "libfendral/filesave.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/split.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/diag.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/inputwait.hpp"
#include "ombrel/redir.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Status;

namespace {
// FNV-1a over the name's bytes.
std::uint64_t nameHash(std::string_view name) {
    // The multiplication is meant to wrap around at 64 bits, which unsigned arithmetic guarantees.
    // Taking the bytes as unsigned char keeps those above 127 from being sign-extended into the
    // upper bits.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return h;
}
} // namespace

template <class F>
commandTable<F>::commandTable(std::vector<commandRow<F>> rows) : rows_(std::move(rows)) {
    // The index by hash holds each name once: the first row of that name.
    size_t n = 16;
    while (n < rows_.size() * 2) n <<= 1;
    // The size is a power of two at least twice the number of rows: 15 rows give 32 slots, 58 give
    // 128. So hash & (n - 1) is a valid slot, and some slots stay empty, which is what ends the
    // search in row() for an unknown name.
    slots_.assign(n, 0);
    // Slots hold the row's index plus one, so that 0 can mean empty. A collision moves on to the
    // next slot and wraps at the end; row() must walk in the same way to find what was placed
    // here.
    for (size_t i = 0; i < rows_.size(); ++i) {
        size_t at = nameHash(rows_[i].name) & (n - 1);
        while (slots_[at] && rows_[slots_[at] - 1].name != rows_[i].name) at = (at + 1) & (n - 1);
        // A later row of the same name stays in rows() but gets no slot, so a lookup can't reach
        // it.
        if (!slots_[at]) slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
}

template <class F> F commandTable<F>::find(std::string_view name) const {
    const commandRow<F>* r = row(name);
    return r ? r->entry : nullptr;
}

// Asked for every command word: a hash and, most often, one comparison.
template <class F> const commandRow<F>* commandTable<F>::row(std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    // No name is ever taken out of the index, so the first empty slot proves that the name is
    // absent.
    for (size_t at = nameHash(name) & mask;; at = (at + 1) & mask) {
        std::uint32_t v = slots_[at];
        if (!v) return nullptr;
        if (rows_[v - 1].name == name) return &rows_[v - 1];
    }
}

// The members are defined in this source file rather than in the header, so the two table types in
// use are instantiated here for the linker.
template class commandTable<specialFunc>;
template class commandTable<builtinFunc>;

namespace {

Status biColon(Shell& sh, const argList&) {
    sh.status = 0;
    return {};
}

// The usage error of a special built-in: reported, status 2, fatal unless interactive.
Status usageError(Shell& sh, const std::string& msg) {
    sh.errorf("%s", msg);
    sh.status = 2;
    // The callers return this result at once, so even an interactive shell does no more of the
    // failed command; it only goes on to the next one with status 2.
    if (sh.Interactive) return {};
    return fendral::fail(fatalError(2));
}

} // namespace

// Runs a file's text in this shell, so its assignments and functions remain. A name without a
// slash is looked for along PATH, one with a slash is resolved directly.
Status biDot(Shell& sh, const argList& args) {
    const size_t at = args.size() > 1 && args[1] == "--" ? 2 : 1;
    if (args.size() <= at) {
        sh.status = 0;
        return {};
    }
    const std::string& name = args[at];
    std::string candidate;
    if (name.find('/') == std::string::npos) {
        std::string path = sh.Var("PATH").value_or("");
        for (std::string_view entry : fendral::splitAt(path, ':')) {
            // An empty PATH entry stands for the current folder, so the bare name is resolved as
            // it is. The first match that isn't a folder ends the search.
            std::string c = sh.resolve(entry.empty() ? name : std::string(entry) + "/" + name);
            if (sh.host.files) {
                auto info = sh.host.files->Stat(c);
                if (info && !info->IsDir()) {
                    candidate = c;
                    break;
                }
            }
        }
    } else {
        candidate = sh.resolve(name);
    }
    std::optional<std::string> text;
    // A path that names an open descriptor is read through the shell's own descriptors. If that
    // fails there is no second try through the file service: the text stays unset and the command
    // reports that it can't open the name.
    if (auto fd = descriptorPath(sh, name); fd && name.find('/') != std::string::npos) {
        if (auto d = openDescriptor(sh, *fd); d && (*d)->r)
            if (auto t = fendral::readAllFrom(*(*d)->r)) text = std::move(*t);
    } else if (!candidate.empty() && sh.host.files) {
        if (auto t = fendral::ReadWholeFile(*sh.host.files, candidate)) text = std::move(*t);
    }
    if (!text) return usageError(sh, ".: cannot open " + name + ": No such file");
    // The text starts from status 0, not from the status of the command before.
    sh.status = 0;
    Status st = runString(sh, *text, "");
    // A return raised while the text runs stops here, and its status becomes that of the dot
    // command. Other control errors, such as an exit or a break, go on to the caller.
    if (!st && ctlOf(st.error()) == ctl::return_) {
        sh.status = st.error().status;
        return {};
    }
    return st;
}

// Serves break and continue alike; args[0], the word as typed, tells them apart in the error it
// returns and in the message.
Status biBreak(Shell& sh, const argList& args) {
    long long n = 1;
    if (args.size() > 1) {
        auto v = fendral::parseInt(args[1]);
        if (!v || *v <= 0) return usageError(sh, args[0] + ": Illegal number: " + args[1]);
        n = *v;
    }
    sh.status = 0;
    // Outside a loop both words succeed and do nothing, though a bad number has already been
    // refused above.
    if (sh.loopDepth == 0) return {};
    // The count is cut to the loops really open: break 5 inside two loops leaves 2. Cutting before
    // the cast also keeps a huge operand from overflowing the int.
    return fendral::fail(
        loopError(static_cast<int>(std::min<long long>(n, sh.loopDepth)), args[0] == "continue"));
}

// Joins the arguments with single spaces and parses the result afresh, so quotes and expansions
// that survived the first parse are read a second time. Without arguments it just leaves status 0.
Status biEval(Shell& sh, const argList& args) {
    sh.status = 0;
    if (args.size() < 2) return {};
    std::string text;
    for (size_t i = 1; i < args.size(); ++i) {
        if (i > 1) text += ' ';
        text += args[i];
    }
    return runString(sh, text, "eval");
}

Status biExec(Shell& sh, const argList& args) {
    size_t i = 1;
    if (i < args.size() && args[i] == "--") ++i;
    // With no command word there is nothing to run, and the shell goes on with status 0.
    if (i == args.size()) {
        sh.status = 0;
        return {};
    }
    argList words(args.begin() + static_cast<long>(i), args.end());
    // Whatever status runProgram gives is wrapped in an exit, so no command after exec runs in
    // this shell.
    return fendral::fail(exitError(runProgram(sh, words, nullptr, nullptr, true)));
}

namespace {

// The operand of exit and return: its low 8 bits, by default the current status.
std::optional<int> exitOperand(Shell& sh, const argList& args) {
    // Inside a trap the default is trapStatus, since the trap's own commands have changed the
    // current status by then.
    if (args.size() < 2) return (sh.inTrap ? sh.trapStatus : sh.status) & 0xff;
    auto v = fendral::parseInt(args[1]);
    // A negative or unreadable number gives nothing, which the callers turn into a usage error.
    // Larger ones are cut to a byte: 256 becomes 0 and 300 becomes 44.
    if (!v || *v < 0) return std::nullopt;
    return static_cast<int>(*v & 0xff);
}

} // namespace

Status biExit(Shell& sh, const argList& args) {
    auto n = exitOperand(sh, args);
    // exitOperand fails only when there is an operand, so args[1] exists here.
    if (!n) return usageError(sh, "exit: Illegal number: " + args[1]);
    return fendral::fail(exitError(*n));
}

Status biReturn(Shell& sh, const argList& args) {
    auto n = exitOperand(sh, args);
    if (!n) return usageError(sh, "return: Illegal number: " + args[1]);
    // Within a function the error unwinds to the function's call. With no function running, return
    // acts as exit with the same status.
    if (sh.funcDepth > 0) return fendral::fail(returnError(*n));
    sh.status = *n;
    return fendral::fail(exitError(*n));
}

namespace {
// A view, not a copy: the caller's array has to live until builtins() first reads it. The rows are
// copied then, but their string views still point at the records' texts, which must last as long
// as the table.
std::span<const commandRow<builtinFunc>* const> utilityRows;
} // namespace

void UseUtilities(std::span<const commandRow<builtinFunc>* const> records) {
    // Once builtins() has been called, a new list here no longer changes the table.
    utilityRows = records;
}

// The start-up lists.
const commandTable<specialFunc>& specialBuiltins() {
    // A local static is filled on the first call, with initialization guarded by the language if
    // threads meet here. References to the table and its rows stay valid from then on.
    static const commandTable<specialFunc> table({
        {":", biColon, "", ": [arg...]", "Do nothing, successfully", false},
        {".", biDot, "", ". file", "Run a file's commands in this shell", false},
        {"break", biBreak, "", "break [n]", "Leave a for, while or until loop", false},
        {"continue", biBreak, "", "continue [n]", "Go on to the next turn of a loop", false},
        {"eval", biEval, "", "eval [arg...]", "Run its arguments as a command", false},
        {"exec", biExec, "", "exec [command [arg...]]",
         "Replace the shell with a command, or set redirections", false},
        {"exit", biExit, "", "exit [n]", "Leave the shell", false},
        {"export", biExport, "", "export [-p] [name[=value]...]",
         "Give variables to the commands the shell runs", false},
        {"readonly", biExport, "", "readonly [-p] [name[=value]...]", "Make variables read-only",
         false},
        {"return", biReturn, "", "return [n]", "Leave a function", false},
        {"set", biSet, "", "set [-aCefnuvx] [-o option] [--] [arg...]",
         "Set options and positional parameters, or list variables", false},
        {"shift", biShift, "", "shift [n]", "Move the positional parameters down", false},
        {"times", biTimes, "", "times", "Print the shell's and its commands' times", false},
        {"trap", biTrap, "", "trap [action condition...]", "Run a command when a signal comes",
         false},
        {"unset", biUnset, "", "unset [-fv] name...", "Remove variables or functions", false},
    });
    return table;
}

const commandTable<builtinFunc>& builtins() {
    // The lambda runs once, on the first call, and joins the shell's own rows with the records
    // held in utilityRows at that moment.
    static const commandTable<builtinFunc> table([] {
        static constexpr commandRow<builtinFunc> own[] = {
            {"true", biTrue, "", "true", "Do nothing, successfully", false, 1, true},
            {"false", biFalse, "", "false", "Do nothing, unsuccessfully", false, 1, true},
            {"echo", biEcho, "", "echo [-n] [string...]", "Print its arguments", false},
            {"cd", biCd, "", "cd [-L|-P] [dir | -]", "Change the current folder", false},
            {"pwd", biPwd, "", "pwd", "Print the current folder", false},
            {"read", biRead, "", "read [-r] name...", "Read a line into variables", false},
            {"wait", biWait, "", "wait [job...]", "Wait for background jobs", false},
            {"command", biCommand, "", "command [-p] [-v|-V] name [arg...]",
             "Run a command, skipping functions; or say what a name is", false},
            {"type", biType, "", "type name...",
             "Say what a name is: built-in, function, alias or program", false},
            {"alias", biAlias, "", "alias [name[=value]...]", "Define or list aliases", false},
            {"unalias", biUnalias, "", "unalias [-a] name...", "Remove aliases", false},
            {"edit", biEdit, "", "edit [/B] [/NOHI] [file]", "Edit a file in Bramblet", false},
            {"help", biHelp, "", "help [name]", "List the built-in commands, or give one's usage",
             false},
            {"jobs", biJobs, "", "jobs [job...]",
             "List the jobs: stopped, or running in the background", false},
            {"fg", biFg, "", "fg [job]", "Bring a job to the foreground", false},
            {"bg", biBg, "", "bg [job...]", "Continue a stopped job in the background", false},
            {"vi", biVi, "", "vi [-R] [+command | -c command] [file], vi -r [file]",
             "Edit a file in Quillo", false},
            {"view", biVi, "", "view [+command | -c command] [file]",
             "Read a file in Quillo, without changing it", false},
        };
        std::vector<commandRow<builtinFunc>> rows;
        rows.reserve(std::size(own) + utilityRows.size());
        rows.assign(std::begin(own), std::end(own));
        // The utilities come after the shell's own rows. Since the index keeps the first row of a
        // name, a utility can't replace one of the shell's own commands.
        for (const commandRow<builtinFunc>* r : utilityRows) rows.push_back(*r);
        return rows;
    }());
    return table;
}

int biTrue(Shell&, const argList&) {
    return 0;
}
int biFalse(Shell&, const argList&) {
    return 1;
}

// Appends to buf without clearing it, so biEcho can gather many arguments in one buffer. No escape
// yields more bytes than it takes up in the text, and biEcho counts on that when it reserves
// space.
bool echoEscapes(std::string& buf, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // The stretch up to the next backslash goes in at once.
        size_t plain = text.find('\\', i);
        if (plain == std::string_view::npos) plain = text.size();
        if (plain > i) {
            buf.append(text.substr(i, plain - i));
            // The loop's ++i then lands on the backslash itself, or past the end of the text.
            i = plain - 1;
            continue;
        }
        char c = text[i];
        // A backslash that ends the text has nothing to escape and is kept.
        if (c != '\\' || i + 1 == text.size()) {
            buf += c;
            continue;
        }
        char n = text[++i];
        switch (n) {
        case '0': {
            // After the 0 come up to three octal digits, and the value is cut to a byte. \0101
            // gives 1*64 + 0*8 + 1 = 65, an A; \0400 gives 256, cut to 0; a lone \0 is a zero
            // byte.
            unsigned v = 0;
            for (int k = 0;
                 k < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++k)
                v = v * 8 + static_cast<unsigned>(text[++i] - '0');
            buf += static_cast<char>(v & 0xff);
            break;
        }
        case '\\':
            buf += '\\';
            break;
        case 'a':
            buf += '\a';
            break;
        case 'b':
            buf += '\b';
            break;
        case 'c':
            // What came before \c stays in buf; the rest of the text is dropped.
            return true;
        case 'f':
            buf += '\f';
            break;
        case 'n':
            buf += '\n';
            break;
        case 'r':
            buf += '\r';
            break;
        case 't':
            buf += '\t';
            break;
        case 'v':
            buf += '\v';
            break;
        // An unknown escape keeps its backslash. So \101 comes out unchanged, as an octal escape
        // needs the leading 0.
        default:
            buf += '\\';
            buf += n;
        }
    }
    return false;
}

int biEcho(Shell& sh, const argList& args) {
    size_t i = 1;
    bool newline = true;
    // Only a first argument of exactly -n is an option; a second -n is printed.
    if (args.size() > 1 && args[1] == "-n") {
        newline = false;
        i = 2;
    }
    // A long list goes out in blocks: a copy of all of it would be memory touched once.
    constexpr size_t block = 65536;
    std::string out;
    // Counts one byte for each separating space and for the newline, an upper bound on the output,
    // so a short echo allocates once.
    size_t size = 1;
    for (size_t k = i; k < args.size(); ++k) size += args[k].size() + 1;
    out.reserve(std::min(size, block + 4096));
    bool stopped = false;
    // A failure other than a broken pipe is reported by the caller's watch on descriptor 1.
    for (size_t first = i; i < args.size(); ++i) {
        // Compares with the first argument, not with an empty buffer, so the space isn't lost when
        // the buffer was just written out.
        if (i > first) out += ' ';
        if (echoEscapes(out, args[i])) {
            stopped = true;
            break;
        }
        if (out.size() >= block) {
            if (!sh.stdout_()->Write(out)) return 1;
            out.clear();
        }
    }
    // After \c neither the remaining arguments nor the newline are printed.
    if (newline && !stopped) out += '\n';
    // With nothing to print, as for echo -n alone, the descriptor isn't touched, so it can't fail.
    if (out.empty()) return 0;
    return sh.stdout_()->Write(out) ? 0 : 1;
}

} // namespace ombrel

namespace ombrel {

namespace {

// Splits read's line by IFS into the variables names[1...] (names[0] is the command word).
// quoted holds the ascending offsets of the bytes a backslash escaped: never separators. The
// line is walked in place, a code point at a time, so memory stays that of the line and its
// values.
void assignRead(Shell& sh, const argList& names, std::string text,
                const std::vector<size_t>& quoted) {
    // An unset IFS means space, tab and newline. An IFS that is set but empty means no separators
    // at all, and the whole line goes to the first name.
    std::u32string seps = U" \t\n";
    if (auto ifs = sh.Var("IFS")) seps = fendral::decodeUtf8(*ifs);
    const size_t n = text.size();
    // It only moves forward, so at() has to be asked for positions that never go back. Asking for
    // the same position again is fine, and the code below does so.
    size_t q = 0; // the first entry of quoted not behind the position
    // The unit at i: its code point (U+FFFD for an escaped byte), its end, whether escaped.
    struct unit {
        char32_t c;
        size_t end;
        bool quoted;
    };
    auto at = [&](size_t i) -> unit {
        while (q < quoted.size() && quoted[q] < i) ++q;
        if (q < quoted.size() && quoted[q] == i) return {0xFFFD, i + 1, true};
        // A code point never runs into an escaped byte.
        size_t limit = q < quoted.size() ? quoted[q] : n;
        size_t j = i;
        char32_t c = fendral::decodeUtf8At(std::string_view(text.data(), limit), j);
        return {c, j, false};
    };
    auto isIfs = [&](const unit& u) { return !u.quoted && seps.find(u.c) != std::u32string::npos; };
    auto isWhite = [&](const unit& u) {
        return isIfs(u) && (u.c == ' ' || u.c == '\t' || u.c == '\n');
    };
    // Without white space in IFS the trimming passes would find nothing, so they are skipped.
    bool anyWhite = false;
    for (char32_t c : seps) anyWhite = anyWhite || c == ' ' || c == '\t' || c == '\n';
    auto skipWhite = [&](size_t pos) {
        while (pos < n) {
            unit u = at(pos);
            if (!isWhite(u)) break;
            pos = u.end;
        }
        return pos;
    };
    // Separator white space before the first value belongs to no value.
    size_t pos = anyWhite ? skipWhite(0) : 0;
    for (size_t k = 1; k < names.size(); ++k) {
        std::string val;
        // The last name takes all that is left, inner separators included. With the default IFS,
        // "a b  c  " read into two names gives "a" and "b  c". Escaped white space at the end is
        // kept, as it never counts as white.
        if (k + 1 == names.size()) {
            // The rest, less the separator white space at its end.
            size_t end = pos;
            if (anyWhite) {
                for (size_t i = pos; i < n;) {
                    unit u = at(i);
                    if (!isWhite(u)) end = u.end;
                    i = u.end;
                }
            } else {
                end = n;
            }
            // When the value is the whole line, the text is moved instead of copied. That is
            // allowed only here, at the last name, because text isn't read afterwards.
            if (pos == 0 && end == n) {
                val = std::move(text);
            } else {
                val.assign(text, pos, end - pos);
            }
            pos = n;
        } else {
            size_t from = pos;
            while (pos < n) {
                unit u = at(pos);
                if (isIfs(u)) break;
                pos = u.end;
            }
            val.assign(text, from, pos - from);
            pos = skipWhite(pos);
            // Any white space is already behind, so a separator found here is another character.
            // One such character, with white space around it, ends one value: with IFS " :" the
            // line "a : b" gives "a" and "b", while "a::b" gives an empty value in the middle.
            if (pos < n) {
                unit u = at(pos);
                if (isIfs(u)) pos = skipWhite(u.end);
            }
        }
        (void)sh.setVar(names[k], std::move(val));
    }
}

// The bytes of a line as read takes them, gathered in pieces of bounded size and joined once at
// the end, so that a long line costs its length twice at most, never the slack of a doubling.
class lineBytes {
  public:
    void push(char c) {
        // The first piece grows as a normal string does until it is full at 1 MiB or more. After
        // that each piece is reserved in full, so nothing already gathered is copied again before
        // take().
        if (cur_.size() == cur_.capacity() && cur_.size() >= piece) {
            size_ += cur_.size();
            done_.push_back(std::move(cur_));
            cur_ = std::string();
            cur_.reserve(piece);
        }
        cur_ += c;
    }
    // biRead records this as the offset of an escaped byte, so it has to count the finished pieces
    // too.
    size_t size() const { return size_ + cur_.size(); }
    std::string take() {
        if (done_.empty()) return std::move(cur_);
        std::string all;
        all.reserve(size());
        for (auto& p : done_) {
            all += p;
            // Swapping with an empty string frees the piece right after it was copied; clear()
            // would keep its memory.
            std::string().swap(p);
        }
        all += cur_;
        done_.clear();
        cur_.clear();
        size_ = 0;
        return all;
    }

  private:
    static constexpr size_t piece = size_t(1) << 20;
    std::vector<std::string> done_;
    std::string cur_;
    size_t size_ = 0;
};

} // namespace

// Returns 0 when a newline ended the line, 1 when the input ended or failed first, 2 without names
// and 130 after an interrupt. With status 1 the bytes read so far are still assigned, and names
// with nothing left for them become empty.
int biRead(Shell& sh, const argList& args) {
    bool raw = false;
    size_t i = 1;
    for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
        if (args[i] == "-") break;
        if (args[i] == "--") {
            ++i;
            break;
        }
        if (args[i] == "-r") raw = true;
    }
    if (i == args.size()) {
        sh.errorf("read: arg count");
        return 2;
    }
    // assignRead starts at names[1], so the command word fills the first place.
    argList names{args[0]};
    names.insert(names.end(), args.begin() + static_cast<long>(i), args.end());
    auto in = sh.stdin_();
    // An input that takes back what was read past the line (a regular file, a here-document, an
    // in-memory pipe) is read in blocks; so is one that can be looked at ahead (a pipe of the
    // system), taking only what the line used; any other one byte per call, so the rest of the
    // input stays for whoever reads next.
    // The blocks start small, for the usual short line, and double up to 64 KiB, or to 1 KiB
    // where what is given back is copied (a pipe) rather than sought over (a file).
    std::string block(256, '\0');
    // bpos is the next byte to hand out, bend the end of the valid bytes in block, want the size
    // of the next block.
    size_t bpos = 0, bend = 0, want = 512;
    // The first look ahead tells whether the input can.
    auto first = in->Peek(std::span<char>(block.data(), block.size()));
    // An end-of-input answer still shows that the input can be looked at ahead; atEnd keeps next()
    // from asking again.
    bool ahead = first || first.error().is(fendral::Errc::eof), atEnd = !first && ahead;
    if (first) bend = *first;
    // Putting back nothing asks whether the input can do it, without changing it.
    const bool back = !ahead && in->PutBack({}).has_value();
    // Only an input that can take back can be a regular file, and of the system's descriptors
    // only a regular file can.
    const bool mayBlock = !back || (in->nativeHandle() == -1 && readMayBlock(*in));
    // Looking ahead has already used the first 256 bytes of block, so its next size is 512.
    // Otherwise nothing has been read yet, and the first block is still the one of 256.
    if (!ahead) want = 256;
    const size_t most = mayBlock && back ? 1024 : 64 * 1024;
    // The bytes looked at so far are taken from the input.
    auto take = [&]() -> bool {
        // Peek left these bytes in the input, so they are read off now, over their own copies in
        // block. Read may give fewer than asked, hence the loop.
        for (size_t done = 0; done < bpos;) {
            auto r = in->Read(std::span<char>(block.data() + done, bpos - done));
            if (!r) return false;
            done += *r;
        }
        bpos = bend = 0;
        return true;
    };
    auto next = [&](char& c) -> bool {
        if (back) {
            if (bpos == bend) {
                // An input that may block is waited for in a way an interrupt can end; for others
                // one check per block is enough.
                if (mayBlock ? !awaitInput(sh, *in) : interrupted(sh)) return false;
                if (block.size() < want) block.resize(want);
                want = std::min(want * 2, most);
                auto r = in->Read(std::span<char>(block.data(), block.size()));
                if (!r || *r == 0) return false;
                bpos = 0;
                bend = *r;
            }
            c = block[bpos++];
            return true;
        }
        if (ahead && bpos == bend) {
            // The used bytes have to be taken before the next Peek, which would otherwise show
            // them again.
            if (atEnd || !take() || interrupted(sh)) return false;
            if (block.size() < want) block.resize(want);
            want = std::min(want * 2, most);
            auto r = in->Peek(std::span<char>(block.data(), block.size()));
            if (r && *r == 0) {
                // Nothing there yet: wait for it, then look again.
                if (mayBlock && !awaitInput(sh, *in)) return false;
                r = in->Peek(std::span<char>(block.data(), block.size()));
            }
            if (!r && r.error().is(fendral::Errc::eof)) return false;
            // If looking ahead stops working, the single-byte loop below carries on. Nothing is
            // lost, as take() has just emptied the block.
            if (!r)
                ahead = false;
            else
                bend = *r;
        }
        if (ahead && bpos < bend) {
            c = block[bpos++];
            return true;
        }
        // A read of 0 bytes isn't the end here: it waits and tries again. The end of input arrives
        // as an error.
        for (;;) {
            if (mayBlock && !awaitInput(sh, *in)) return false;
            auto r = in->Read(std::span<char>(&c, 1));
            if (!r) return false;
            if (*r == 1) return true;
        }
    };
    lineBytes line;
    std::vector<size_t> quoted;
    // Only a newline turns this into 0, so every other way out of the loop keeps 1.
    int status = 1;
    char c;
    while (next(c)) {
        if (c == '\n') {
            status = 0;
            break;
        }
        if (c == '\\' && !raw) {
            char d;
            // A backslash as the very last byte of the input is dropped.
            if (!next(d)) break;
            // Backslash and newline together vanish, and the next line continues this one.
            if (d == '\n') continue;
            quoted.push_back(line.size());
            line.push(d);
            continue;
        }
        line.push(c);
    }
    // Bytes behind the newline go back for the next reader. If a block of 256 held "ab" and a
    // newline first, 253 bytes are returned.
    if (back && bpos < bend) (void)in->PutBack(std::string_view(block.data() + bpos, bend - bpos));
    // Takes the line and its newline off the input; what was only looked at stays there.
    if (ahead) (void)take();
    // Frees up to 64 KiB before the line is joined and split.
    std::string().swap(block);
    // A line cut short by Ctrl+C is not assigned.
    if (interrupted(sh)) return 130;
    assignRead(sh, names, line.take(), quoted);
    return status;
}

// Changes sh.dir, PWD and OLDPWD, and calls no chdir here. The target is checked first, so a
// failure returns 2 with all three as they were.
int biCd(Shell& sh, const argList& args) {
    size_t i = 1;
    while (i < args.size() && (args[i] == "-L" || args[i] == "-P")) ++i;
    if (i < args.size() && args[i] == "--") ++i;
    std::string target;
    bool print = false;
    if (i == args.size()) {
        auto home = sh.Var("HOME");
        if (!home || home->empty()) {
            sh.errorf("cd: HOME not set");
            return 2;
        }
        target = *home;
    } else if (args[i] == "-") {
        auto old = sh.Var("OLDPWD");
        if (!old) {
            sh.errorf("cd: OLDPWD not set");
            return 2;
        }
        target = *old;
        // The user didn't type the folder reached through "-", so it is printed.
        print = true;
    } else {
        target = args[i];
    }
    auto isDir = [&](const std::string& p) {
        // Without a file service no path counts as a folder, and cd fails.
        if (!sh.host.files) return false;
        auto info = sh.host.files->Stat(p);
        return info && info->IsDir();
    };
    std::string dest;
    auto cdpath = sh.Var("CDPATH");
    // A target that starts at the root, or with . or .. as its first part, names its place exactly
    // and skips CDPATH.
    bool relative = !target.starts_with("/") && !target.starts_with("./") &&
                    !target.starts_with("../") && target != "." && target != "..";
    if (relative && cdpath && !cdpath->empty()) {
        for (std::string_view entry : fendral::splitAt(*cdpath, ':')) {
            std::string cand =
                sh.resolve(entry.empty() ? target : std::string(entry) + "/" + target);
            if (isDir(cand)) {
                dest = cand;
                // With CDPATH=/src, cd lib may end in /src/lib, which the user can't tell from the
                // command, so it is printed. An empty entry means the current folder and prints
                // nothing.
                if (!entry.empty()) print = true;
                break;
            }
        }
    }
    // No CDPATH entry matched, or none was tried: the target is taken from the current folder.
    if (dest.empty()) {
        dest = sh.resolve(target);
        if (!isDir(dest)) {
            sh.errorf("cd: can't cd to %s", target);
            return 2;
        }
    }
    // Kept before sh.dir is overwritten below.
    std::string old = sh.dir;
    (void)sh.setVar("OLDPWD", old);
    sh.dir = dest;
    (void)sh.setVar("PWD", dest);
    if (print) (void)sh.stdout_()->Write(dest + "\n");
    return 0;
}

// Prints the shell's own record of the folder, so assigning to PWD doesn't change the answer.
int biPwd(Shell& sh, const argList&) {
    (void)sh.stdout_()->Write(sh.dir + "\n");
    return 0;
}

} // namespace ombrel
