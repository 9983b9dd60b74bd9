// The built-ins that say what names stand for, and the alias built-ins: command -v/-V, type,
// alias and unalias.
#include <string>

#include "ombrel/builtins.hpp"
#include "ombrel/groups.hpp"
#include "ombrel/parser.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// Asks in a fixed order and stops at the first match: alias, reserved word, special built-in,
// function, regular built-in, program on PATH. Only the first meaning is told.
bool describeCommand(Shell& sh, const std::string& name, bool verbose) {
    auto out = sh.stdout_();
    auto say = [&](const std::string& text) { (void)out->Write(text); };
    auto a = sh.aliases->find(name);
    // An alias with an empty value is passed over, and the name is looked up further.
    if (a != sh.aliases->end() && !a->second.empty()) {
        say(verbose ? name + " is an alias for " + a->second + "\n"
                    : "alias " + name + "=" + quoteValue(a->second) + "\n");
        return true;
    }
    // builtinFor is asked rather than the table itself, so a utility whose group is switched off
    // is reported as the program found on PATH.
    const char* kind = nullptr;
    if (isReservedWord(name))
        kind = "a shell keyword";
    else if (specialBuiltins().find(name))
        kind = "a special shell builtin";
    else if (sh.funcs->contains(name))
        kind = "a shell function";
    else if (builtinFor(sh, name))
        kind = "a shell builtin";
    if (kind) {
        say(verbose ? name + " is " + kind + "\n" : name + "\n");
        return true;
    }
    std::string path = pathLookup(sh, name);
    if (!path.empty()) {
        say(verbose ? name + " is " + path + "\n" : path + "\n");
        return true;
    }
    // The short form stays silent, and a script tells from the status alone.
    if (verbose) sh.writeErr(name + ": not found\n");
    return false;
}

int biCommand(Shell& sh, const argList& args) {
    // If both options are given, the last one wins.
    int form = 0; // 1 short, 2 verbose
    size_t i = 1;
    for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
        if (args[i] == "--") {
            ++i;
            break;
        }
        if (args[i] == "-v") form = 1;
        if (args[i] == "-V") form = 2;
    }
    if (form == 0 || i == args.size()) return 0;
    int status = 0;
    // One unknown name makes the status 127, but the names after it are still described.
    for (; i < args.size(); ++i)
        if (!describeCommand(sh, args[i], form == 2)) status = 127;
    return status;
}

int biType(Shell& sh, const argList& args) {
    int status = 0;
    for (size_t i = 1; i < args.size(); ++i)
        if (!describeCommand(sh, args[i], true)) status = 127;
    return status;
}

int biAlias(Shell& sh, const argList& args) {
    auto out = sh.stdout_();
    if (args.size() == 1) {
        std::string text;
        // Values are quoted so that a printed line can be given to alias again.
        for (const auto& [name, value] : *sh.aliases) text += name + "=" + quoteValue(value) + "\n";
        (void)out->Write(text);
        return 0;
    }
    int status = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& op = args[i];
        size_t eq = op.find('=');
        if (eq != std::string::npos) {
            // Splits at the first equals sign, so a=b=c defines a as b=c. An existing alias is
            // replaced.
            sh.aliases.mut()[op.substr(0, eq)] = op.substr(eq + 1);
            continue;
        }
        auto it = sh.aliases->find(op);
        if (it == sh.aliases->end()) {
            sh.errorf("alias: %s not found", op);
            status = 1;
            // A missing alias sets status 1 without stopping the operands behind it.
            continue;
        }
        (void)out->Write(op + "=" + quoteValue(it->second) + "\n");
    }
    return status;
}

int biUnalias(Shell& sh, const argList& args) {
    // Clears the whole map; operands after -a aren't looked at.
    if (args.size() > 1 && args[1] == "-a") {
        sh.aliases = {};
        return 0;
    }
    int status = 0;
    for (size_t i = args.size() > 1 && args[1] == "--" ? 2 : 1; i < args.size(); ++i) {
        // The map is first only read, so an unknown name never asks for write access through
        // mut().
        if (!sh.aliases->contains(args[i]) || sh.aliases.mut().erase(args[i]) == 0) {
            sh.errorf("unalias: %s not found", args[i]);
            status = 1;
        }
    }
    return status;
}

} // namespace ombrel
