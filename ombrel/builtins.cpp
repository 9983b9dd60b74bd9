#include "ombrel/builtins.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "libfendral/filesave.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/split.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/diag.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/inputwait.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Status;

template <class F>
commandTable<F>::commandTable(std::vector<commandRow<F>> rows) : rows_(std::move(rows)) {
    byName_.resize(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) byName_[i] = i;
    std::sort(byName_.begin(), byName_.end(),
              [&](size_t a, size_t b) { return rows_[a].name < rows_[b].name; });
}

template <class F> F commandTable<F>::find(std::string_view name) const {
    const commandRow<F>* r = row(name);
    return r ? r->entry : nullptr;
}

template <class F> const commandRow<F>* commandTable<F>::row(std::string_view name) const {
    auto it = std::lower_bound(byName_.begin(), byName_.end(), name,
                               [&](size_t i, std::string_view n) { return rows_[i].name < n; });
    if (it == byName_.end() || rows_[*it].name != name) return nullptr;
    return &rows_[*it];
}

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
    if (sh.Interactive) return {};
    return fendral::fail(fatalError(2));
}

} // namespace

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
    if (auto fd = descriptorPath(sh, name); fd && name.find('/') != std::string::npos) {
        if (auto d = openDescriptor(sh, *fd); d && (*d)->r)
            if (auto t = fendral::readAllFrom(*(*d)->r)) text = std::move(*t);
    } else if (!candidate.empty() && sh.host.files) {
        if (auto t = fendral::ReadWholeFile(*sh.host.files, candidate)) text = std::move(*t);
    }
    if (!text) return usageError(sh, ".: cannot open " + name + ": No such file");
    sh.status = 0;
    Status st = runString(sh, *text, "");
    if (!st && ctlOf(st.error()) == ctl::return_) {
        sh.status = st.error().status;
        return {};
    }
    return st;
}

Status biBreak(Shell& sh, const argList& args) {
    long long n = 1;
    if (args.size() > 1) {
        auto v = fendral::parseInt(args[1]);
        if (!v || *v <= 0) return usageError(sh, args[0] + ": Illegal number: " + args[1]);
        n = *v;
    }
    sh.status = 0;
    if (sh.loopDepth == 0) return {};
    return fendral::fail(
        loopError(static_cast<int>(std::min<long long>(n, sh.loopDepth)), args[0] == "continue"));
}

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
    if (i == args.size()) {
        sh.status = 0;
        return {};
    }
    argList words(args.begin() + static_cast<long>(i), args.end());
    return fendral::fail(exitError(runProgram(sh, words, nullptr, nullptr, true)));
}

namespace {

// The operand of exit and return: its low 8 bits, by default the current status.
std::optional<int> exitOperand(Shell& sh, const argList& args) {
    if (args.size() < 2) return sh.status & 0xff;
    auto v = fendral::parseInt(args[1]);
    if (!v || *v < 0) return std::nullopt;
    return static_cast<int>(*v & 0xff);
}

} // namespace

Status biExit(Shell& sh, const argList& args) {
    auto n = exitOperand(sh, args);
    if (!n) return usageError(sh, "exit: Illegal number: " + args[1]);
    return fendral::fail(exitError(*n));
}

Status biReturn(Shell& sh, const argList& args) {
    auto n = exitOperand(sh, args);
    if (!n) return usageError(sh, "return: Illegal number: " + args[1]);
    if (sh.funcDepth > 0) return fendral::fail(returnError(*n));
    sh.status = *n;
    return fendral::fail(exitError(*n));
}

namespace {
std::span<const commandRow<builtinFunc>* const> utilityRows;
} // namespace

void UseUtilities(std::span<const commandRow<builtinFunc>* const> records) {
    utilityRows = records;
}

// The start-up lists.
const commandTable<specialFunc>& specialBuiltins() {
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
    static const commandTable<builtinFunc> table([] {
        std::vector<commandRow<builtinFunc>> rows = {
            {"true", biTrue, "", "true", "Do nothing, successfully", false},
            {"false", biFalse, "", "false", "Do nothing, unsuccessfully", false},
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

bool echoEscapes(std::string& buf, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // The stretch up to the next backslash goes in at once.
        size_t plain = text.find('\\', i);
        if (plain == std::string_view::npos) plain = text.size();
        if (plain > i) {
            buf.append(text.substr(i, plain - i));
            i = plain - 1;
            continue;
        }
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            buf += c;
            continue;
        }
        char n = text[++i];
        switch (n) {
        case '0': {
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
    if (args.size() > 1 && args[1] == "-n") {
        newline = false;
        i = 2;
    }
    // A long list goes out in blocks: a copy of all of it would be memory touched once.
    constexpr size_t block = 65536;
    std::string out;
    size_t size = 1;
    for (size_t k = i; k < args.size(); ++k) size += args[k].size() + 1;
    out.reserve(std::min(size, block + 4096));
    bool stopped = false;
    // A failure other than a broken pipe is reported by the caller's watch on descriptor 1.
    for (size_t first = i; i < args.size(); ++i) {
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
    if (newline && !stopped) out += '\n';
    if (out.empty()) return 0;
    return sh.stdout_()->Write(out) ? 0 : 1;
}

} // namespace ombrel

namespace ombrel {

namespace {

struct readUnit {
    std::string bytes; // what the variable gets
    char32_t c;        // what separators are compared with
    bool quoted;
};

} // namespace

void assignRead(Shell& sh, const argList& names, const std::vector<segment>& pieces) {
    std::u32string seps = U" \t\n";
    if (auto ifs = sh.Var("IFS")) seps = fendral::decodeUtf8(*ifs);
    std::vector<readUnit> units;
    for (const segment& p : pieces) {
        if (p.quoted) {
            // A quoted byte of 0x80 or more keeps its byte value.
            units.push_back({p.text, static_cast<char32_t>(0xFFFD), true});
            continue;
        }
        for (size_t i = 0; i < p.text.size();) {
            char32_t c = fendral::decodeUtf8At(p.text, i);
            std::string b;
            fendral::appendUtf8(b, c);
            units.push_back({b, c, false});
        }
    }
    auto isIfs = [&](size_t k) {
        return !units[k].quoted && seps.find(units[k].c) != std::u32string::npos;
    };
    auto isWhite = [&](size_t k) {
        return isIfs(k) && (units[k].c == ' ' || units[k].c == '\t' || units[k].c == '\n');
    };
    size_t pos = 0, n = units.size();
    while (pos < n && isWhite(pos)) ++pos;
    for (size_t k = 1; k < names.size(); ++k) {
        std::string val;
        bool last = k + 1 == names.size();
        if (last) {
            size_t end = n;
            while (end > pos && isWhite(end - 1)) --end;
            for (size_t j = pos; j < end; ++j) val += units[j].bytes;
            pos = n;
        } else {
            for (; pos < n && !isIfs(pos); ++pos) val += units[pos].bytes;
            while (pos < n && isWhite(pos)) ++pos;
            if (pos < n && isIfs(pos)) {
                ++pos;
                while (pos < n && isWhite(pos)) ++pos;
            }
        }
        (void)sh.setVar(names[k], std::move(val));
    }
}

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
    argList names{args[0]};
    names.insert(names.end(), args.begin() + static_cast<long>(i), args.end());
    auto in = sh.stdin_();
    const bool mayBlock = readMayBlock(*in);
    // One byte per call, so the rest of the input stays for whoever reads next.
    auto next = [&](char& c) -> bool {
        for (;;) {
            if (mayBlock && !awaitInput(sh, *in)) return false;
            auto r = in->Read(std::span<char>(&c, 1));
            if (!r) return false;
            if (*r == 1) return true;
        }
    };
    std::vector<segment> pieces(1);
    int status = 1;
    char c;
    while (next(c)) {
        if (c == '\n') {
            status = 0;
            break;
        }
        if (c == '\\' && !raw) {
            char d;
            if (!next(d)) break;
            if (d == '\n') continue;
            pieces.push_back({std::string(1, d), true, false});
            pieces.push_back({});
            continue;
        }
        pieces.back().text += c;
    }
    // A line cut short by Ctrl+C is not assigned.
    if (interrupted(sh)) return 130;
    assignRead(sh, names, pieces);
    return status;
}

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
        print = true;
    } else {
        target = args[i];
    }
    auto isDir = [&](const std::string& p) {
        if (!sh.host.files) return false;
        auto info = sh.host.files->Stat(p);
        return info && info->IsDir();
    };
    std::string dest;
    auto cdpath = sh.Var("CDPATH");
    bool relative = !target.starts_with("/") && !target.starts_with("./") &&
                    !target.starts_with("../") && target != "." && target != "..";
    if (relative && cdpath && !cdpath->empty()) {
        for (std::string_view entry : fendral::splitAt(*cdpath, ':')) {
            std::string cand =
                sh.resolve(entry.empty() ? target : std::string(entry) + "/" + target);
            if (isDir(cand)) {
                dest = cand;
                if (!entry.empty()) print = true;
                break;
            }
        }
    }
    if (dest.empty()) {
        dest = sh.resolve(target);
        if (!isDir(dest)) {
            sh.errorf("cd: can't cd to %s", target);
            return 2;
        }
    }
    std::string old = sh.dir;
    (void)sh.setVar("OLDPWD", old);
    sh.dir = dest;
    (void)sh.setVar("PWD", dest);
    if (print) (void)sh.stdout_()->Write(dest + "\n");
    return 0;
}

int biPwd(Shell& sh, const argList&) {
    (void)sh.stdout_()->Write(sh.dir + "\n");
    return 0;
}

} // namespace ombrel
