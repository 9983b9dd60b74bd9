/*
 * Decides which builtin, if any, a command name runs, and describes the options that influence
 * this. The command table's group column is turned once into a list of utility groups, and a
 * group's place in that list is also its index into options.groupOff and the source of its long
 * option. A lookup goes from the table row to the group's switch and then, with backfill on, to a
 * search of PATH. The lists are built on first use and then kept for the whole run.
 */
#include "ombrel/groups.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "libfendral/split.hpp"

namespace ombrel {

namespace {

// The group numbers are fixed: options.groupOff is indexed by them.
constexpr std::string_view groupNames[] = {"coreutils", "textutils"};

int groupNumber(std::string_view group) {
    for (size_t g = 0; g < std::size(groupNames); ++g)
        if (groupNames[g] == group) return static_cast<int>(g);
    return -1;
}

} // namespace

const std::vector<utilityGroup>& utilityGroups() {
    // The members come from the command table's group column.
    static const std::vector<utilityGroup> groups = [] {
        // Later code indexes groupOff by group number without a check, so too many groups must end
        // the program here.
        if (std::size(groupNames) > options{}.groupOff.size()) {
            std::fputs("ombrel: more utility groups than options.groupOff holds\n", stderr);
            std::exit(2);
        }
        std::vector<utilityGroup> v;
        for (std::string_view name : groupNames) v.push_back({name, {}});
        for (const auto& row : builtins().rows()) {
            // A row without a group is in no list and cannot be switched off by one.
            if (row.group.empty()) continue;
            auto g = std::find_if(v.begin(), v.end(),
                                  [&](const utilityGroup& u) { return u.name == row.group; });
            // An unknown group name in the table ends the program with status 2, so no row is
            // silently left out.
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

// The group number of a row; a group of no known number ends the program as utilityGroups does.
int groupOfRow(const commandRow<builtinFunc>& row) {
    // The group number, or -1 for a row that belongs to none.
    if (row.group.empty()) return -1;
    int g = groupNumber(row.group);
    // Called for its check alone: building the list meets the same unknown group and exits.
    if (g < 0) (void)utilityGroups();
    return g;
}

} // namespace

// Gives -1 both for a name the table lacks and for one without a group.
int groupOf(std::string_view name) {
    const commandRow<builtinFunc>* row = builtins().row(name);
    return row ? groupOfRow(*row) : -1;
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
        // The option reads the other way round from the field: group on means groupOff false. The
        // number g is captured by value, as the functions outlive the loop.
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
            // The pointer to member is copied into both functions, which then work on whichever
            // options object they are given.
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
        // Names keep the order of allOptions, short options first, with one blank between them.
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
    // Without a process host nothing can be found, which under backfill leaves the builtin in use.
    if (!sh.host.processes) return {};
    auto found = lookPath(sh, std::string(name), pathDirs(sh));
    return found ? *found : std::string();
}

const commandRow<builtinFunc>* builtinRowFor(const Shell& sh, std::string_view name) {
    const commandRow<builtinFunc>* row = builtins().row(name);
    // A row without a function is known to the table but is no builtin.
    if (!row || !row->entry) return nullptr;
    int g = groupOfRow(*row);
    // Commands without a group skip both tests, so neither switches nor PATH can displace them.
    if (g >= 0) {
        if (sh.opts.groupOff[static_cast<size_t>(g)]) return nullptr;
        // The directories are searched only with backfill on, and a program found there takes the
        // builtin's place.
        if (sh.opts.backfill && !pathLookup(sh, name).empty()) return nullptr;
    }
    return row;
}

builtinFunc builtinFor(const Shell& sh, std::string_view name) {
    const commandRow<builtinFunc>* row = builtinRowFor(sh, name);
    return row ? row->entry : nullptr;
}

} // namespace ombrel
