#include "ombrel/groups.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "libfendral/split.hpp"

namespace ombrel {

const std::vector<utilityGroup>& utilityGroups() {
    // The group numbers are fixed (options.groupOff is indexed by them); the members come from
    // the command table's group column.
    static const std::vector<utilityGroup> groups = [] {
        std::vector<utilityGroup> v = {{"coreutils", {}}, {"textutils", {}}};
        for (const auto& row : builtins().rows()) {
            if (row.group.empty()) continue;
            auto g = std::find_if(v.begin(), v.end(),
                                  [&](const utilityGroup& u) { return u.name == row.group; });
            if (g == v.end()) {
                std::fprintf(stderr, "ombrel: %.*s is in no known group\n",
                             static_cast<int>(row.name.size()), row.name.data());
                std::exit(2);
            }
            g->members.push_back(row.name);
        }
        for (auto& u : v) std::sort(u.members.begin(), u.members.end());
        return v;
    }();
    return groups;
}

namespace {

const std::map<std::string_view, int>& groupIndex() {
    static const std::map<std::string_view, int> index = [] {
        const auto& groups = utilityGroups();
        if (groups.size() > options{}.groupOff.size()) {
            std::fputs("ombrel: more utility groups than options.groupOff holds\n", stderr);
            std::exit(2);
        }
        std::map<std::string_view, int> m;
        for (size_t g = 0; g < groups.size(); ++g)
            for (std::string_view name : groups[g].members) m[name] = static_cast<int>(g);
        return m;
    }();
    return index;
}

} // namespace

int groupOf(std::string_view name) {
    const auto& index = groupIndex();
    auto it = index.find(name);
    return it == index.end() ? -1 : it->second;
}

bool isSystemUtility(std::string_view name) {
    for (const auto& row : builtins().rows())
        if (row.name == name) return row.system;
    return false;
}

const std::vector<longOption>& longOptions() {
    static const std::vector<longOption> opts = [] {
        std::vector<longOption> v;
        v.push_back({"backfill", [](const options& o) { return o.backfill; },
                     [](options& o, bool on) { o.backfill = on; }});
        const auto& groups = utilityGroups();
        for (size_t g = 0; g < groups.size(); ++g)
            v.push_back({std::string(groups[g].name),
                         [g](const options& o) { return !o.groupOff[g]; },
                         [g](options& o, bool on) { o.groupOff[g] = !on; }});
        return v;
    }();
    return opts;
}

const std::vector<longOption>& allOptions() {
    static const std::vector<longOption> opts = [] {
        std::vector<longOption> v;
        for (const shortOption& s : shortOptions) {
            auto field = s.field;
            v.push_back({s.name, [field](const options& o) { return o.*field; },
                         [field](options& o, bool on) { o.*field = on; }});
        }
        for (const longOption& l : longOptions()) v.push_back(l);
        return v;
    }();
    return opts;
}

const std::string& optionNames() {
    static const std::string names = [] {
        std::string s;
        for (const longOption& o : allOptions()) {
            if (!s.empty()) s += ' ';
            s += o.name;
        }
        return s;
    }();
    return names;
}

std::vector<std::string> pathDirs(const Shell& sh) {
    std::string path = sh.Var("PATH").value_or("");
    std::vector<std::string> dirs;
    for (std::string_view piece : fendral::splitAt(path, ':'))
        dirs.push_back(sh.resolve(piece.empty() ? "." : std::string(piece)));
    return dirs;
}

fendral::Result<std::string> lookPath(const Shell& sh, const std::string& name,
                                      const std::vector<std::string>& dirs) {
    return sh.host.processes->LookPathExt(name, dirs, sh.VarRef("PATHEXT"));
}

std::string pathLookup(const Shell& sh, std::string_view name) {
    if (!sh.host.processes) return {};
    auto found = lookPath(sh, std::string(name), pathDirs(sh));
    return found ? *found : std::string();
}

builtinFunc builtinFor(const Shell& sh, std::string_view name) {
    builtinFunc f = builtins().find(name);
    if (!f) return nullptr;
    int g = groupOf(name);
    if (g >= 0) {
        if (sh.opts.groupOff[static_cast<size_t>(g)]) return nullptr;
        if (sh.opts.backfill && !pathLookup(sh, name).empty()) return nullptr;
    }
    return f;
}

} // namespace ombrel
