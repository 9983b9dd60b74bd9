/*
 * Builds two tables keyed by command name, one of usage lines and one of summaries, from the rows
 * of the special and the regular command tables, and answers the help built-in from them. Each
 * table is filled on first use and then kept, and it holds views, so the command rows must outlive
 * it. With no names the built-in lists the commands; otherwise it looks its arguments up one by
 * one.
 */
#include "ombrel/help.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "ombrel/shell.hpp"

namespace ombrel {

namespace {

// The usage or summary column of both command tables, by name.
template <class S, class R>
std::map<std::string_view, std::string_view> column(S specialField, R regularField) {
    std::map<std::string_view, std::string_view> m;
    // emplace keeps the first row under a name, so a special built-in would win over a regular one
    // of the same name.
    for (const auto& r : specialBuiltins().rows()) m.emplace(r.name, r.*specialField);
    for (const auto& r : builtins().rows()) m.emplace(r.name, r.*regularField);
    return m;
}

std::string_view summaryOf(std::string_view name) {
    auto it = helpSummary().find(name);
    return it == helpSummary().end() ? std::string_view() : it->second;
}

} // namespace

const std::map<std::string_view, std::string_view>& helpUsage() {
    static const auto m = column(&commandRow<specialFunc>::usage, &commandRow<builtinFunc>::usage);
    return m;
}

const std::map<std::string_view, std::string_view>& helpSummary() {
    static const auto m =
        column(&commandRow<specialFunc>::summary, &commandRow<builtinFunc>::summary);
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
        // Names are padded to nine columns, the length of sha256sum, so that the summaries line
        // up.
        for (std::string_view n : names) text += formatf("  %-9s %s\n", n, summaryOf(n));
        text += "help NAME gives a command's usage; command -p NAME runs the system's own.\n";
        (void)out->Write(text);
        return 0;
    }
    int status = 0;
    // args[0] is the command's own name. An unknown name sets the status to 1, but the names after
    // it are still answered.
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
