// The set command: showing, setting, clearing, toggling and querying the editor's options.
#include <algorithm>

#include "Quillo/ex.hpp"
#include "libfendral/numparse.hpp"

namespace quillo {

namespace {

// Compares with the six characters directly, so the result does not depend on the locale.
bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Builds the option table over the object it is given: the editor's live options or a
// default-built set to compare with. The rows point into that object, which must outlive them.
// Each row has exactly one of b, n and s non-null, which tells the option's type.
template <class Opt> std::vector<optionDef> defsOf(Opt& o) {
    auto b = [](const char* n, const char* s, bool& f) {
        return optionDef{n, s, &f, nullptr, nullptr, {"on", "off"}};
    };
    auto num = [](const char* n, const char* s, int& f) {
        return optionDef{n, s, nullptr, &f, nullptr, {}};
    };
    return {
        b("autoindent", "ai", o.autoIndent),
        b("expandtab", "et", o.expandTab),
        optionDef{"fileformat", "ff", nullptr, nullptr, &o.fileFormat, {"unix", "dos"}},
        b("ignorecase", "ic", o.ignoreCase),
        b("list", "list", o.list),
        b("number", "nu", o.number),
        b("readonly", "ro", o.readOnly),
        num("shiftwidth", "sw", o.shiftWidth),
        num("tabstop", "ts", o.tabStop),
        b("wrap", "wrap", o.wrap),
    };
}

const optionDef* lookup(const std::vector<optionDef>& defs, std::string_view name) {
    for (auto& d : defs)
        if (d.name == name || d.shortName == name) return &d;
    return nullptr;
}

} // namespace

std::vector<optionDef> optionDefs(Editor& e) {
    return defsOf(e.opt);
}

std::string optionShown(const optionDef& row) {
    if (row.b) return (*row.b ? "  " : "no") + row.name;
    if (row.s) return "  " + row.name + "=" + *row.s;
    return "  " + row.name + "=" + std::to_string(*row.n);
}

std::string optionsShown(Editor& e, bool all) {
    options defaults;
    auto rows = optionDefs(e);
    auto dflt = defsOf(defaults);
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const optionDef &r = rows[i], &d = dflt[i];
        // Both tables come from defsOf with the same fixed row order, so one index means the same
        // option in each.
        bool same = r.b ? *r.b == *d.b : r.n ? *r.n == *d.n : *r.s == *d.s;
        if (!all && same) continue;
        if (!out.empty()) out += ' ';
        out += trimWhite(optionShown(r));
    }
    return out.empty() ? "--- Options ---" : out;
}

Status setOne(Editor& e, std::string_view word, std::vector<std::string>& output) {
    std::string_view name = word, value;
    std::size_t cut = word.find('=');
    if (cut == std::string_view::npos) cut = word.find(':');
    bool hasValue = cut != std::string_view::npos;
    if (hasValue) {
        name = word.substr(0, cut);
        value = word.substr(cut + 1);
    }
    bool query = false, toggle = false, clear = false;
    if (name.ends_with('?')) {
        query = true;
        name.remove_suffix(1);
    }
    if (name.ends_with('!')) {
        toggle = true;
        name.remove_suffix(1);
    }
    auto defs = optionDefs(e);
    const optionDef* row = lookup(defs, name);
    // The whole name is tried before the prefixes, so an option whose own name began with no or
    // inv would still be found. For nonu the lookup of nu succeeds and clear is set.
    if (!row && name.size() >= 2 && name.starts_with("no")) {
        row = lookup(defs, name.substr(2));
        clear = row != nullptr;
    }
    if (!row && name.size() >= 3 && name.starts_with("inv")) {
        row = lookup(defs, name.substr(3));
        if (row) toggle = true;
    }
    if (!row) return fendral::fail(exError("E518: Unknown option: " + std::string(word)));
    // A question mark wins over a value, so ts?=4 only shows tabstop. Number and string options
    // named without a value are shown too.
    if (query || (!row->b && !hasValue)) {
        output.push_back(optionShown(*row));
        return {};
    }
    if (row->s) {
        if (std::find(row->values.begin(), row->values.end(), value) == row->values.end())
            return fendral::fail(exError("E474: Invalid argument: " + std::string(word)));
        // Only a real change of file format takes a fresh generation number, and gen and lastGen
        // then agree; setting dos over dos leaves the history alone.
        if (*row->s != value && row->s == &e.opt.fileFormat) e.history.gen = ++e.history.lastGen;
        *row->s = std::string(value);
        return {};
    }
    if (row->b) {
        if (hasValue) return fendral::fail(exError("E474: Invalid argument: " + std::string(word)));
        *row->b = toggle ? !*row->b : !clear;
        return {};
    }
    auto v = fendral::parseUint(value);
    // The range is checked before the narrowing, so the cast to int below cannot overflow. 1 and
    // 1000 are accepted, 0 and 1001 are not.
    if (!v || *v < 1 || *v > 1000)
        return fendral::fail(exError("E487: Argument must be positive: " + std::string(word)));
    *row->n = int(*v);
    return {};
}

// Applies the words from left to right and stops at the first failure without undoing earlier
// ones: nu foo ts=4 switches number on, fails at foo and leaves tabstop alone. The word all lists
// every option only when it is the whole argument.
Status set(Editor& e, std::string_view arg, std::vector<std::string>& output) {
    std::string_view a = trimWhite(arg);
    if (a.empty() || a == "all") {
        output.push_back(optionsShown(e, a == "all"));
        return {};
    }
    while (!a.empty()) {
        std::size_t n = 0;
        while (n < a.size() && !isWhite(a[n])) ++n;
        if (auto s = setOne(e, a.substr(0, n), output); !s) return s;
        a = trimWhite(a.substr(n));
    }
    return {};
}

} // namespace quillo
