#include "ombrel/help.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "ombrel/shell.hpp"

namespace ombrel {

namespace {

struct helpRow {
    std::string_view name, usage, summary;
};

// One central list: the rows of the shell built-ins, the utilities and the editors.
constexpr helpRow helpRows[] = {
    {".", ". file", "Run a file's commands in this shell"},
    {":", ": [arg...]", "Do nothing, successfully"},
    {"alias", "alias [name[=value]...]", "Define or list aliases"},
    {"bg", "bg [job...]", "Continue a stopped job in the background"},
    {"break", "break [n]", "Leave a for, while or until loop"},
    {"cd", "cd [-L|-P] [dir | -]", "Change the current folder"},
    {"command", "command [-p] [-v|-V] name [arg...]",
     "Run a command, skipping functions; or say what a name is"},
    {"continue", "continue [n]", "Go on to the next turn of a loop"},
    {"echo", "echo [-n] [string...]", "Print its arguments"},
    {"eval", "eval [arg...]", "Run its arguments as a command"},
    {"exec", "exec [command [arg...]]", "Replace the shell with a command, or set redirections"},
    {"exit", "exit [n]", "Leave the shell"},
    {"export", "export [-p] [name[=value]...]", "Give variables to the commands the shell runs"},
    {"false", "false", "Do nothing, unsuccessfully"},
    {"fg", "fg [job]", "Bring a job to the foreground"},
    {"help", "help [name]", "List the built-in commands, or give one's usage"},
    {"jobs", "jobs [job...]", "List the jobs: stopped, or running in the background"},
    {"pwd", "pwd", "Print the current folder"},
    {"read", "read [-r] name...", "Read a line into variables"},
    {"readonly", "readonly [-p] [name[=value]...]", "Make variables read-only"},
    {"return", "return [n]", "Leave a function"},
    {"set", "set [-aCefnuvx] [-o option] [--] [arg...]",
     "Set options and positional parameters, or list variables"},
    {"shift", "shift [n]", "Move the positional parameters down"},
    {"times", "times", "Print the shell's and its commands' times"},
    {"trap", "trap [action condition...]", "Run a command when a signal comes"},
    {"true", "true", "Do nothing, successfully"},
    {"type", "type name...", "Say what a name is: built-in, function, alias or program"},
    {"unalias", "unalias [-a] name...", "Remove aliases"},
    {"unset", "unset [-fv] name...", "Remove variables or functions"},
    {"wait", "wait [job...]", "Wait for background jobs"},
    // The editors.
    {"edit", "edit [/B] [/NOHI] [file]", "Edit a file in Bramblet"},
    {"vi", "vi [-R] [+command | -c command] [file], vi -r [file]", "Edit a file in Quillo"},
    {"view", "view [+command | -c command] [file]", "Read a file in Quillo, without changing it"},
    // The utilities.
    {"[", "[ expression ]", "Test a condition (as test)"},
    {"basename", "basename string [suffix]", "Print a path's last part"},
    {"cat", "cat [-u] [file...]", "Print files one after another"},
    {"cp", "cp [-fipRr] source... target", "Copy files and folders"},
    {"dirname", "dirname string", "Print a path without its last part"},
    {"find",
     "find [path...] [-name|-iname|-path pattern] [-type c] [-maxdepth|-mindepth n] [-newer "
     "file] [-size [+-]n[ck]] [-empty] [-perm [-]mode] [-prune] [-print] [-exec cmd {} ;|+] [! "
     "-a -o ( )]",
     "Find files by name, type, size or time"},
    {"grep", "grep [-EFcHhiLlnqrsvwx] [-e pattern]... [pattern] [file...]",
     "Print the lines that match a pattern"},
    {"head", "head [-n lines | -c bytes] [file...]", "Print the first lines of files"},
    {"ls", "ls [-1AadFlRrSt] [file...]", "List a folder's files"},
    {"mkdir", "mkdir [-p] [-m mode] dir...", "Make folders"},
    {"mv", "mv [-fi] source... target", "Move or rename files and folders"},
    {"printf", "printf format [arg...]", "Print formatted text"},
    {"rm", "rm [-fiRr] file...", "Remove files and folders"},
    {"rmdir", "rmdir [-p] dir...", "Remove empty folders"},
    {"sort", "sort [-bcfnru] [-k start[,end]] [-t char] [-o file] [file...]", "Sort lines"},
    {"tail", "tail [-n [+]lines | -c [+]bytes] [file...]", "Print the last lines of files"},
    {"test", "test expression, [ expression ]", "Test a condition: files, strings and numbers"},
    {"touch", "touch [-acm] file...", "Make files, or set their times"},
    {"umask", "umask [-S] [mask]", "Set or print the mask of new files' permissions"},
    {"wc", "wc [-clmw] [file...]", "Count lines, words and bytes"},
    // The text utilities.
    {"comm", "comm [-123] file1 file2", "Compare two sorted files line by line"},
    {"cut", "cut -b list | -c list | -f list [-d char] [-s] [file...]",
     "Print selected parts of lines"},
    {"expand", "expand [-i] [-t tablist] [file...]", "Change tabs to spaces"},
    {"fold", "fold [-bs] [-w width] [file...]", "Wrap lines to a width"},
    {"nl", "nl [-b a|t|n] [-n ln|rn|rz] [-w width] [-s sep] [-v start] [-i incr] [file...]",
     "Number lines"},
    {"paste", "paste [-s] [-d list] [file...]", "Join lines of files side by side"},
    {"rev", "rev [file...]", "Reverse each line"},
    {"seq", "seq [-w] [-s sep] [-f format] [first [incr]] last", "Print a sequence of numbers"},
    {"tee", "tee [-ai] [file...]", "Copy standard input to files and standard output"},
    {"tr", "tr [-cCds] set1 [set2]", "Translate, squeeze or delete characters"},
    {"uniq", "uniq [-cdiu] [input [output]]", "Report or drop repeated lines"},
    // The byte utilities.
    {"base64", "base64 [-d] [-i] [-w cols] [file]", "Encode or decode base64"},
    {"cksum", "cksum [file...]", "Print the POSIX CRC and size of files"},
    {"md5sum", "md5sum [-c] [file...]", "Print or check MD5 checksums"},
    {"od", "od [-bcdovx] [-A d|o|x|n] [-t type]... [-j skip] [-N count] [file...]",
     "Dump files in octal, hex, decimal or characters"},
    {"sha256sum", "sha256sum [-c] [file...]", "Print or check SHA-256 checksums"},
    {"xxd", "xxd [-p] [-u] [-c cols] [-g bytes] [-l len] [-s seek] [-r] [file]",
     "Make a hex dump, or turn one back into bytes"},
    // The editing utilities.
    {"diff", "diff [-biqw] [-u | -U n] file1 file2", "Compare two files line by line"},
    {"sed", "sed [-nE] [-e script]... [script] [file...]", "Edit a stream of text with a script"},
    {"xargs", "xargs [-0rt] [-n max] [-I replace] [command [arg...]]",
     "Run a command with arguments read from standard input"},
};

template <class Field> std::map<std::string_view, std::string_view> column(Field f) {
    std::map<std::string_view, std::string_view> m;
    for (const helpRow& r : helpRows) m.emplace(r.name, r.*f);
    return m;
}

std::string_view summaryOf(std::string_view name) {
    auto it = helpSummary().find(name);
    return it == helpSummary().end() ? std::string_view() : it->second;
}

} // namespace

const std::map<std::string_view, std::string_view>& helpUsage() {
    static const auto m = column(&helpRow::usage);
    return m;
}

const std::map<std::string_view, std::string_view>& helpSummary() {
    static const auto m = column(&helpRow::summary);
    return m;
}

int biHelp(Shell& sh, const argList& args) {
    auto out = sh.stdout_();
    if (args.size() < 2) {
        // Every name, whatever the group switches, backfill or shell functions say.
        std::vector<std::string_view> names;
        for (const auto& r : specialBuiltins().rows()) names.push_back(r.name);
        for (const auto& r : builtins().rows()) names.push_back(r.name);
        std::sort(names.begin(), names.end());
        std::string text = "Ombrel built-in commands:\n";
        for (std::string_view n : names) text += formatf("  %-9s %s\n", n, summaryOf(n));
        text += "help NAME gives a command's usage; command -p NAME runs the system's own.\n";
        (void)out->Write(text);
        return 0;
    }
    int status = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        auto it = helpUsage().find(args[i]);
        if (it == helpUsage().end()) {
            sh.errorf("help: no help for %s", args[i]);
            status = 1;
            continue;
        }
        (void)out->Write(formatf("%s: %s\nusage: %s\n", args[i], summaryOf(args[i]), it->second));
    }
    return status;
}

} // namespace ombrel
