/*
 * Runs the menu editor as a shell command. biEdit parses the operands, sets up an EditFiles and,
 * when a settings path can be formed, an EditConfig, both over the shell's host file service, and
 * lends them to RunEdit for one session on a terminal. During the session the editor calls back
 * into them to resolve names, list folders and load or save settings, so their fields must be
 * filled in before the run. Failures travel up as results until biEdit prints them and returns 2
 * for bad operands or 1 for a failed session.
 */
#include "ombrel/edit.hpp"

#include <new>
#include <optional>

#include "libfendral/filesave.hpp"
#include "libfendral/io.hpp"
#include "libfendral/recovery.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/diag.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

using fendral::CleanPath;
using fendral::Errc;
using fendral::Error;
using fendral::fail;
using fendral::Result;
using fendral::Status;

namespace {

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

// The parent folder of a cleaned slash path: "/" for the root and its entries, "." for a
// relative name of one element.
std::string parentOf(const std::string& p) {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    // For /etc the text before the slash is empty, so the root is named outright.
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string joinPath(const std::string& dir, std::string_view name) {
    return CleanPath(dir + "/" + std::string(name));
}

} // namespace

Result<EditArgs> ParseEditArgs(const std::vector<std::string>& words) {
    EditArgs a;
    bool optionsDone = false;
    // An empty name counts as no name yet: "" followed by a is accepted as a, while a followed by
    // "" is refused as a second file.
    auto takeName = [&](const std::string& w) -> Status {
        if (!a.name.empty())
            return fail(Errc::invalid,
                        "Bramblet edits one file: " + a.name + " and " + w + " given");
        a.name = w;
        return {};
    };
    for (const auto& w : words) {
        if (!optionsDone && w == "--") {
            optionsDone = true;
            continue;
        }
        if (!optionsDone) {
            auto u = upper(w);
            if (u == "/B" || u == "-B") {
                a.mono = true;
                continue;
            }
            if (u == "/NOHI" || u == "-NOHI") {
                a.nohi = true;
                continue;
            }
            if (u == "/G" || u == "/H" || u == "-G" || u == "-H") continue;
            // A slash word is refused only at two characters, so that paths such as /xy pass as
            // file names. A lone - or / is a file name too.
            if ((w.size() > 1 && w[0] == '-') || (w.size() == 2 && w[0] == '/'))
                return fail(Errc::invalid, "unknown option " + w + ": use /B, /NOHI, /G or /H");
        }
        if (auto st = takeName(w); !st) return fail(st.error());
    }
    return a;
}

Status RunEdit(const fendral::Host& host, bramblet::Files& files, bramblet::Config* config,
               bool mono, bool nohi, const std::string& name, bool crlf) {
    if (!host.Screen && !host.EditScreen) return fail(fendral::errNoTerminal());
    auto term = host.GetScreen();
    if (!term) return fail(term.error());
    bramblet::Options opts;
    opts.Mono = mono;
    opts.NoHi = nohi;
    opts.Config = config;
    opts.CRLF = crlf;
    // Declared outside the try so that the code after it can tell a failed construction, where ed
    // is still null and has no dirty flag to ask, from a failed run.
    std::unique_ptr<bramblet::Editor> ed;
    Status st;
    // Running out of memory ends the editor like any failure: the terminal is given back and
    // the shell goes on.
    try {
        ed = bramblet::New(term->get(), &files, opts);
        if (!name.empty()) {
            if (auto op = ed->Open(name); !op) {
                (void)(*term)->Close();
                return op;
            }
        }
        st = ed->Run();
    } catch (const std::bad_alloc&) {
        st = fail(Errc::other, "out of memory");
    }
    (void)(*term)->Close();
    if (!ed) return st;
    // The end of the input is a normal way for a session to end, not an error.
    if (st || st.error().is(Errc::eof)) return {};
    if (!ed->dirty) return st;
    // The error keeps its kind, so callers can still test for it; only the text gains the warning.
    return fail(Error(st.error().kind(), st.error().text() + " (the changes were not saved)"));
}

std::string EditConfigName(const std::function<std::string(std::string_view)>& lookup) {
    std::string base = lookup("XDG_CONFIG_HOME");
    // An empty variable counts as unset, so an empty XDG_CONFIG_HOME with HOME=/h gives
    // /h/.config/bramblet/bramblet.ini.
    if (base.empty()) {
        auto home = lookup("HOME");
        if (home.empty()) return "";
        base = home + "/.config";
    }
    return CleanPath(base + "/bramblet/bramblet.ini");
}

// ---- EditFiles ----

Result<std::string> EditFiles::path(std::string_view name) const {
    if (Path) return Path(name);
    if (!name.empty() && name[0] == '/') return CleanPath(name);
    if (name.empty()) return CleanPath(Dir);
    return joinPath(Dir, name);
}

Result<std::string> EditFiles::Abs(std::string_view name) {
    auto p = path(name);
    if (!p) return p;
    if (Name) return Name(*p);
    return p;
}

std::vector<std::string> EditFiles::Drives() {
    if (DriveList) return DriveList();
    return {};
}

std::pair<std::vector<bramblet::FileEntry>, std::optional<Error>>
EditFiles::ReadDir(std::string_view name) {
    auto p = path(name);
    if (!p) return {{}, p.error()};
    auto ents = Files->ReadDir(*p);
    if (!ents) return {{}, ents.error()};
    std::vector<bramblet::FileEntry> out;
    out.reserve(ents->size());
    for (auto& e : *ents) {
        bool dir = e.IsDir();
        // The entry describes the link itself, so Stat is asked about its target. A dangling link
        // fails there and is listed as a file.
        if (e.type == fendral::FileType::symlink) {
            if (auto t = Files->Stat(joinPath(*p, e.name))) dir = t->IsDir();
        }
        out.push_back({e.name, dir});
    }
    return {std::move(out), std::nullopt};
}

bool EditFiles::SlashNames() {
    return !Name;
}

// ---- EditConfig ----

Result<std::string> EditConfig::Load() {
    return fendral::ReadWholeFile(*Files, Name);
}

Status EditConfig::Save(std::string_view data) {
    if (auto st = mkdirAll(parentOf(CleanPath(Name))); !st) return st;
    auto f = Files->OpenFile(
        Name, fendral::open::wronly | fendral::open::create | fendral::open::trunc, 0600);
    if (!f) return fail(f.error());
    return fendral::WriteAndClose(**f, {data}, false);
}

// Makes the missing folders from the top down. For /a/b/c with only /a present, the calls climb to
// /a, find it, then make /a/b and /a/b/c on the way back. The climb also stops at "/" and ".",
// which are their own parents.
Status EditConfig::mkdirAll(const std::string& dir) {
    if (auto fi = Files->Stat(dir); fi && fi->IsDir()) return {};
    std::string parent = parentOf(dir);
    if (parent != dir) {
        if (auto st = mkdirAll(parent); !st) return st;
    }
    auto st = Files->Mkdir(dir, 0700);
    // Another process may have made the folder since the Stat above, so exist is no failure. If a
    // plain file holds the name, the step that needs the folder fails instead.
    if (!st && !st.error().is(Errc::exist)) return st;
    return {};
}

// ---- The command ----

int biEdit(Shell& sh, const argList& args) {
    std::vector<std::string> words(args.begin() + 1, args.end());
    auto parsed = ParseEditArgs(words);
    if (!parsed) {
        utilError(sh, "edit", "%v", parsed.error().text());
        return 2;
    }
    EditFiles files;
    files.Files = sh.host.files;
    files.Dir = sh.Dir();
    files.Umask = sh.umask;
    const std::string* home = sh.VarRef("HOME");
    files.RecoveryDir = fendral::RecoveryDirFor(*sh.host.files, home ? *home : "");
    auto name = EditConfigName([&](std::string_view v) {
        const std::string* value = sh.VarRef(v);
        return value ? *value : std::string();
    });
    // Stays empty when neither variable gives a path; RunEdit then gets a null config and the
    // session has no settings store.
    std::optional<EditConfig> config;
    if (!name.empty()) {
        config.emplace();
        config->Files = sh.host.files;
        config->Name = name;
    }
    auto st = RunEdit(sh.host, files, config ? &*config : nullptr, parsed->mono, parsed->nohi,
                      parsed->name, false);
    if (!st) {
        utilError(sh, "edit", "%v", st.error().text());
        return 1;
    }
    return 0;
}

} // namespace ombrel
