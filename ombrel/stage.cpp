#include "ombrel/stage.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "ombrel/exec.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/syntax.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::Result;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

Error errBadStage() {
    return Error(Errc::invalid, "ombrel: bad pipeline stage state");
}

namespace {

Error badStage(std::string detail) {
    return Error(Errc::invalid, errBadStage().message(), Error(Errc::invalid, std::move(detail)));
}

// A record field of the wrong type or range; its text names the field.
struct fieldError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void wrongType(const std::string& where, const char* want, const json& v) {
    throw fieldError(where + ": want " + want + ", got " + v.type_name());
}

std::string getString(const json& v, const std::string& where) {
    if (!v.is_string()) wrongType(where, "a string", v);
    return v.get<std::string>();
}

bool getBool(const json& v, const std::string& where) {
    if (!v.is_boolean()) wrongType(where, "a boolean", v);
    return v.get<bool>();
}

// An integer in [lo, hi]; fractions and exponents are refused, as is every other type.
template <class I> I getInt(const json& v, const std::string& where) {
    constexpr auto lo = std::numeric_limits<I>::min();
    constexpr auto hi = std::numeric_limits<I>::max();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(hi)) return static_cast<I>(u);
    } else if (v.is_number_integer()) {
        auto s = v.get<std::int64_t>();
        if (s >= static_cast<std::int64_t>(lo) &&
            (s < 0 || static_cast<std::uint64_t>(s) <= static_cast<std::uint64_t>(hi)))
            return static_cast<I>(s);
    } else {
        wrongType(where, "an integer", v);
    }
    throw fieldError(where + ": " + v.dump() + " is out of range");
}

// A list: null is empty.
template <class F> void eachItem(const json& v, const std::string& where, F&& f) {
    if (v.is_null()) return;
    if (!v.is_array()) wrongType(where, "an array", v);
    for (size_t i = 0; i < v.size(); ++i) f(v[i], where + "[" + std::to_string(i) + "]");
}

std::vector<std::string> getStrings(const json& v, const std::string& where) {
    std::vector<std::string> out;
    eachItem(v, where,
             [&](const json& e, const std::string& w) { out.push_back(getString(e, w)); });
    return out;
}

stageVar getVar(const json& v, const std::string& where) {
    if (!v.is_object()) wrongType(where, "an object", v);
    stageVar sv;
    for (const auto& [key, val] : v.items()) {
        std::string w = where + "." + key;
        if (key == "Name")
            sv.Name = getString(val, w);
        else if (key == "Value")
            sv.Value = getString(val, w);
        else if (key == "Set")
            sv.Set = getBool(val, w);
        else if (key == "Exported")
            sv.Exported = getBool(val, w);
        else if (key == "Readonly")
            sv.Readonly = getBool(val, w);
    }
    return sv;
}

stageState decode(const json& doc) {
    if (!doc.is_object()) wrongType("the record", "an object", doc);
    stageState st;
    for (const auto& [key, v] : doc.items()) {
        if (key == "Version") {
            st.Version = getInt<std::int64_t>(v, key);
        } else if (key == "Command") {
            st.Command = getString(v, key);
        } else if (key == "Arg0") {
            st.Arg0 = getString(v, key);
        } else if (key == "Args") {
            st.Args = getStrings(v, key);
        } else if (key == "Status") {
            st.Status = getInt<int>(v, key);
        } else if (key == "Dir") {
            st.Dir = getString(v, key);
        } else if (key == "Umask") {
            st.Umask = getInt<std::uint32_t>(v, key);
        } else if (key == "Line") {
            st.Line = getInt<std::int64_t>(v, key);
        } else if (key == "Options") {
            st.Options = getString(v, key);
        } else if (key == "Vars") {
            eachItem(v, key,
                     [&](const json& e, const std::string& w) { st.Vars.push_back(getVar(e, w)); });
        } else if (key == "Funcs") {
            st.Funcs = getStrings(v, key);
        } else if (key == "Aliases") {
            if (v.is_null()) continue;
            if (!v.is_object()) wrongType(key, "an object", v);
            for (const auto& [name, val] : v.items())
                st.Aliases[name] = getString(val, key + "." + name);
        } else if (key == "Ignored") {
            st.Ignored = getStrings(v, key);
        } else if (key == "Pid") {
            st.Pid = getInt<std::int64_t>(v, key);
        } else if (key == "Background") {
            st.Background = getBool(v, key);
        }
    }
    return st;
}

// The parse error's text without the library's bracketed tag.
std::string parseErrorText(const json::parse_error& e) {
    std::string s = e.what();
    if (!s.empty() && s[0] == '[') {
        size_t close = s.find("] ");
        if (close != std::string::npos) s.erase(0, close + 2);
    }
    return s;
}

} // namespace

Result<std::string> encodeStage(const stageState& st) {
    ojson doc;
    doc["Version"] = st.Version;
    doc["Command"] = st.Command;
    doc["Arg0"] = st.Arg0;
    doc["Args"] = st.Args;
    doc["Status"] = st.Status;
    doc["Dir"] = st.Dir;
    doc["Umask"] = st.Umask;
    doc["Line"] = st.Line;
    doc["Options"] = st.Options;
    ojson vars = ojson::array();
    for (const stageVar& v : st.Vars)
        vars.push_back({{"Name", v.Name},
                        {"Value", v.Value},
                        {"Set", v.Set},
                        {"Exported", v.Exported},
                        {"Readonly", v.Readonly}});
    doc["Vars"] = std::move(vars);
    doc["Funcs"] = st.Funcs;
    ojson aliases = ojson::object();
    for (const auto& [name, value] : st.Aliases) aliases[name] = value;
    doc["Aliases"] = std::move(aliases);
    doc["Ignored"] = st.Ignored;
    doc["Pid"] = st.Pid;
    doc["Background"] = st.Background;
    try {
        return doc.dump();
    } catch (const ojson::exception& e) {
        // Only a text that is not valid UTF-8 gets here.
        return std::unexpected(Error(Errc::invalid, e.what()));
    }
}

Result<stageState> parseStage(std::string_view bytes) {
    if (bytes.size() > maxStageBytes)
        return std::unexpected(badStage(formatf("%d bytes", bytes.size())));
    stageState st;
    try {
        st = decode(json::parse(bytes));
    } catch (const json::parse_error& e) {
        return std::unexpected(badStage(parseErrorText(e)));
    } catch (const fieldError& e) {
        return std::unexpected(badStage(e.what()));
    } catch (const json::exception& e) {
        return std::unexpected(badStage(e.what()));
    }
    if (st.Version != stageVersion)
        return std::unexpected(badStage(formatf("version %d, not %d (a ombrel of another version?)",
                                                st.Version, stageVersion)));
    if (st.Command.empty()) return std::unexpected(badStage("no command"));
    for (const stageVar& v : st.Vars)
        if (!isName(v.Name))
            return std::unexpected(badStage(formatf("a variable named %q", v.Name)));
    return st;
}

bool holdsJSONObject(std::string_view bytes) {
    size_t first = bytes.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || bytes[first] != '{') return false;
    return json::accept(bytes);
}

std::optional<std::string> Shell::stageState(std::string_view command, bool job) const {
    if (command.empty()) return std::nullopt;
    ombrel::stageState st;
    st.Version = stageVersion;
    st.Command = std::string(command);
    st.Arg0 = arg0;
    st.Args = args.vector();
    st.Status = status;
    st.Dir = dir;
    st.Umask = umask;
    st.Line = lineno;
    st.Pid = pid;
    st.Background = background || job;
    st.Aliases.insert(aliases->begin(), aliases->end());
    for (char c : optFlags())
        if (c != 'i' && !(c == 'e' && errexitIgnored > 0)) st.Options += c;
    for (const auto& [name, v] : *vars)
        st.Vars.push_back({name, v.value, v.set, v.exported, v.readonly});
    for (const auto& [name, body] : *funcs) {
        auto it = funcSrc->find(name);
        // A here-document's body may follow the definition's text rather than lie inside it, so
        // any definition that may hold one stays in this shell (the pipeline then runs here).
        if (it == funcSrc->end() || it->second.empty() ||
            it->second.find("<<") != std::string::npos)
            return std::nullopt;
        st.Funcs.push_back(it->second);
    }
    for (const auto& [cond, action] : *traps)
        if (action.empty()) st.Ignored.push_back(cond);
    auto text = encodeStage(st);
    if (!text) return std::nullopt;
    return std::move(*text);
}

int RunStage(std::string_view bytes, fendral::Host host) {
    auto rec = parseStage(bytes);
    if (!rec) {
        if (host.Stderr) (void)host.Stderr->Write(rec.error().text() + "\n");
        return 2;
    }
    host.Dir = rec->Dir;
    std::unique_ptr<Shell> sh = New(rec->Arg0, std::move(host));
    sh->subshell = true;
    sh->ownsSignals = true;
    sh->args = rec->Args;
    sh->status = rec->Status;
    sh->umask = rec->Umask & 0777;
    sh->lineno = rec->Line;
    if (rec->Pid > 0) sh->pid = rec->Pid;
    sh->background = rec->Background;
    Shell::varTable vars;
    for (const stageVar& v : rec->Vars)
        vars[v.Name] = variable{v.Value, v.Set, v.Exported, v.Readonly};
    sh->vars = std::move(vars);
    for (char c : rec->Options) (void)sh->SetOption(c, true);
    for (const auto& [name, value] : rec->Aliases)
        if (!name.empty()) sh->aliases.mut()[name] = value;
    for (const std::string& cond : rec->Ignored) sh->traps.mut()[cond] = "";
    applySignalTraps(*sh);

    // Definitions run with every option off: errexit, noexec, tracing and the groups cannot
    // change what they define.
    options saved = sh->opts;
    sh->opts = options{};
    sh->opts.groupOff.fill(true);
    for (const std::string& def : rec->Funcs) {
        fendral::Status st = runString(*sh, def, "");
        if (!st) return statusOf(*sh, st);
    }
    sh->opts = saved;
    // The definitions leave their own status; the command sees the parent's.
    sh->status = rec->Status;
    // The command's lines keep their numbers in the parent's text.
    fendral::Status st = runString(*sh, rec->Command, "", std::max<std::int64_t>(rec->Line, 1));
    return statusOf(*sh, st);
}

} // namespace ombrel
