// The special built-ins for variables, options and traps: export, readonly, set, shift, times,
// trap and unset.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "libfendral/numparse.hpp"
#include "libfendral/platform.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/groups.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/syntax.hpp"

namespace ombrel {

using fendral::Status;

// Wraps the text in single quotes so that a shell reads it back as one word, an empty value as ''.
// A single quote cannot stand inside such quoting, so each one closes it, adds a double-quoted
// quote and opens it again: it's becomes 'it'"'"'s'.
std::string quoteValue(std::string_view v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'')
            out += "'\"'\"'";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// Turns a signal's number or its name, in either case and with or without SIG, into the one name
// that keys sh.traps: 2, int and SIGINT all give INT and so share one entry. A word outside the
// table gives nullopt, which biTrap reports.
std::optional<std::string> trapCondition(std::string_view word) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"0", "EXIT"},  {"EXIT", "EXIT"}, {"1", "HUP"},   {"HUP", "HUP"},
        {"2", "INT"},   {"INT", "INT"},   {"3", "QUIT"},  {"QUIT", "QUIT"},
        {"13", "PIPE"}, {"PIPE", "PIPE"}, {"15", "TERM"}, {"TERM", "TERM"},
    };
    std::string up(word);
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (up.size() > 2 && up.starts_with("SIG")) up.erase(0, 3);
    for (const auto& [k, v] : table)
        if (k == up) return std::string(v);
    return std::nullopt;
}

namespace {

// The usage error of a special built-in: reported, status 2, fatal unless interactive.
Status usageFail(Shell& sh, const std::string& msg) {
    sh.errorf("%s", msg);
    sh.status = 2;
    // An interactive shell gets a success result and learns of the error from sh.status alone.
    // Callers return this result at once, so operands after the bad one are not handled either
    // way.
    if (sh.Interactive) return {};
    return fendral::fail(fatalError(2));
}

void writeOut(Shell& sh, const std::string& text) {
    (void)sh.stdout_()->Write(text);
}

} // namespace

// Serves export and readonly, told apart by args[0], which also begins the listed lines and the
// error messages. Operands are handled left to right, and those before a bad one keep their
// effect.
Status biExport(Shell& sh, const argList& args) {
    const std::string& cmd = args[0];
    bool ro = cmd == "readonly";
    size_t i = 1;
    if (i < args.size() && args[i] == "--") ++i;
    if (i == args.size() || args[i] == "-p") {
        std::string text;
        for (const auto* e : sortedVars(*sh.vars)) {
            const auto& [name, v] = *e;
            if (!(ro ? v.readonly : v.exported)) continue;
            // A variable can carry the mark without having a value. It is listed by name alone, so
            // that running the line again does not give it an empty value.
            if (v.set)
                text += cmd + " " + name + "=" + quoteValue(v.value) + "\n";
            else
                text += cmd + " " + name + "\n";
        }
        writeOut(sh, text);
        sh.status = 0;
        return {};
    }
    for (; i < args.size(); ++i) {
        const std::string& op = args[i];
        size_t eq = op.find('=');
        std::string name = op.substr(0, eq);
        if (!isName(name)) return usageFail(sh, cmd + ": " + name + ": bad variable name");
        if (eq != std::string::npos)
            if (auto st = sh.setVar(name, op.substr(eq + 1)); !st) return st;
        // The value went in before the mark is set, so readonly X=1 does not run into its own
        // mark. A name given without a value gets an entry here if it had none.
        variable& v = sh.vars.mut()[name];
        if (ro) {
            v.readonly = true;
        } else {
            v.exported = true;
            sh.exportsChanged();
        }
    }
    sh.status = 0;
    return {};
}

// Options take effect as they are met, so those before a bad one stay set. The first word that is
// not an option, or whatever follows --, replaces the positional parameters and ends the scan;
// with options alone the parameters stay as they are.
Status biSet(Shell& sh, const argList& args) {
    sh.status = 0;
    if (args.size() == 1) {
        std::string text;
        for (const auto* e : sortedVars(*sh.vars))
            if (e->second.set) text += e->first + "=" + quoteValue(e->second.value) + "\n";
        writeOut(sh, text);
        return {};
    }
    auto positional = [&](size_t from) {
        sh.args = paramList(args.begin() + static_cast<long>(from), args.end());
    };
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--") {
            // With nothing after --, the range is empty and the parameters are cleared; a lone -
            // leaves them alone in that case.
            positional(i + 1);
            return {};
        }
        if (w == "-") {
            sh.opts.verbose = sh.opts.xtrace = false;
            if (i + 1 < args.size()) positional(i + 1);
            return {};
        }
        if (w == "-o" || w == "+o") {
            bool on = w[0] == '-';
            if (i + 1 == args.size()) {
                std::string text;
                // -o prints a table to read, +o prints commands that bring the settings back: set
                // -o NAME for an option that is on, set +o NAME for one that is off.
                for (const longOption& o : allOptions()) {
                    if (on)
                        text += formatf("%-16s%s\n", o.name, o.get(sh.opts) ? "on" : "off");
                    else
                        text += formatf("set %so %s\n", o.get(sh.opts) ? "-" : "+", o.name);
                }
                writeOut(sh, text);
                return {};
            }
            const std::string& name = args[++i];
            bool found = false;
            for (const longOption& o : allOptions()) {
                if (o.name == name) {
                    o.set(sh.opts, on);
                    found = true;
                }
            }
            if (!found) {
                sh.errorf("set: Illegal option -o %s", name);
                if (sh.term) sh.errorf("set: the options are: %s", optionNames());
                sh.status = 2;
                if (sh.Interactive) return {};
                return fendral::fail(fatalError(2));
            }
            continue;
        }
        if (w.size() >= 2 && (w[0] == '-' || w[0] == '+')) {
            for (size_t k = 1; k < w.size(); ++k)
                if (!sh.SetOption(w[k], w[0] == '-'))
                    return usageFail(sh, formatf("set: Illegal option %c%c", w[0], w[k]));
            continue;
        }
        positional(i);
        return {};
    }
    return {};
}

Status biShift(Shell& sh, const argList& args) {
    long long n = 1;
    if (args.size() > 1) {
        const std::string& s = args[1];
        size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
        auto v = fendral::parseUint(std::string_view(s).substr(i));
        // The limit of 18 digits keeps the value within a long long, and a minus sign is accepted
        // only before zero: +2 and -0 pass, -1 does not.
        bool ok = v && s.size() - i <= 18 && (s[0] != '-' || *v == 0);
        if (ok) n = static_cast<long long>(*v);
        if (!ok) return usageFail(sh, "shift: Illegal number: " + s);
    }
    if (n > static_cast<long long>(sh.args.size()))
        return usageFail(sh, "shift: can't shift that many");
    sh.args.shift(static_cast<size_t>(n));
    sh.status = 0;
    return {};
}

namespace {

// Microseconds as minutes and seconds: 1m2.500000s.
std::string cpuTime(std::int64_t us) {
    char buf[64];
    // 62500000 gives 1 minute, 62 % 60 = 2 seconds and a rest of 500000. The rest is padded to six
    // digits, so that 5 microseconds read as .000005.
    std::snprintf(buf, sizeof buf, "%lldm%lld.%06llds", static_cast<long long>(us / 60000000),
                  static_cast<long long>(us / 1000000 % 60), static_cast<long long>(us % 1000000));
    return buf;
}

} // namespace

Status biTimes(Shell& sh, const argList&) {
    fendral::CPUTimes t = fendral::ProcessCPUTimes();
    writeOut(sh, cpuTime(t.user) + " " + cpuTime(t.sys) + "\n" + cpuTime(t.childUser) + " " +
                     cpuTime(t.childSys) + "\n");
    sh.status = 0;
    return {};
}

Status biTrap(Shell& sh, const argList& args) {
    size_t i = 1;
    if (i < args.size() && args[i] == "--") ++i;
    sh.status = 0;
    if (i == args.size() || args[i] == "-p") {
        std::string text;
        for (const auto& [cond, action] : *sh.traps)
            text += "trap -- " + quoteValue(action) + " " + cond + "\n";
        writeOut(sh, text);
        return {};
    }
    std::string action = args[i];
    size_t first = i + 1;
    bool digits =
        std::all_of(action.begin(), action.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A condition's number as the first word means that no action was given, and every word from
    // it on is reset: trap 2 15 removes the INT and TERM traps. A name such as INT is still taken
    // as the action. An empty action passes the digit test but is no condition, so it is stored as
    // given.
    if (trapCondition(action) && digits) {
        action = "-";
        first = i;
    }
    int status = 0;
    for (size_t k = first; k < args.size(); ++k) {
        auto cond = trapCondition(args[k]);
        if (!cond) {
            sh.errorf("trap: %s: bad trap", args[k]);
            status = 1;
            continue;
        }
        if (action == "-") {
            if (sh.traps->contains(*cond)) sh.traps.mut().erase(*cond);
        } else {
            sh.traps.mut()[*cond] = action;
        }
    }
    // Runs once, after the map has all its changes, and also when some conditions were bad, since
    // the good ones still count.
    applySignalTraps(sh);
    sh.status = status;
    return {};
}

Status biUnset(Shell& sh, const argList& args) {
    bool funcs = false;
    size_t i = 1;
    for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
        if (args[i] == "--") {
            ++i;
            break;
        }
        if (args[i] == "-f") funcs = true;
        if (args[i] == "-v") funcs = false;
    }
    sh.status = 0;
    for (; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (funcs) {
            // A function's name can be in two maps, and both entries go together. Asking contains
            // first keeps mut() for the case where there is something to erase.
            if (sh.funcs->contains(name)) sh.funcs.mut().erase(name);
            if (sh.funcSrc->contains(name)) sh.funcSrc.mut().erase(name);
            continue;
        }
        auto it = sh.vars->find(name);
        if (it == sh.vars->end()) continue;
        // A read-only name ends the command: names before it are already gone, those after it are
        // kept.
        if (it->second.readonly) {
            sh.errorf("unset: %s: is read only", name);
            sh.status = 2;
            if (sh.Interactive) return {};
            return fendral::fail(fatalError(2));
        }
        sh.vars.mut().erase(name);
        sh.exportsChanged();
    }
    return {};
}

} // namespace ombrel
