/*
 * Chooses a host's terminal, builds and unwraps file error records, and translates paths and
 * environments between slash and Windows forms by working on text alone. PathError and LinkError
 * store a path count in the error, which FileErrorCause later uses to find its way down the cause
 * chain. The environment functions split each entry and pass the pieces of PATH through the path
 * translators, leaving other entries as they came, save that the shell's side may gain a HOME.
 */
#include "libfendral/host.hpp"

namespace fendral {

Result<std::shared_ptr<screen::Terminal>> Host::GetScreen() const {
    if (Screen) return Screen();
    if (EditScreen) return EditScreen();
    return fail(errNoTerminal());
}

std::pair<std::string, std::string> FileOwner(const FileInfo& info) {
    if (!info.owner && !info.ownerNamer) return {"-", "-"};
    // Stored names win; the namer is called only without them, and the first check has ensured it
    // is then not null.
    auto [o, g] = info.owner ? *info.owner : info.ownerNamer(info.uid, info.gid);
    return {o.empty() ? "-" : o, g.empty() ? "-" : g};
}

Error PathError(std::string_view op, std::string_view path, Error cause) {
    // Read before cause is moved into the new error, as a moved-from error need not keep its kind.
    Errc kind = cause.kind();
    std::string msg(op);
    msg += ' ';
    msg += path;
    Error e(kind, std::move(msg), std::move(cause));
    e.paths = 1;
    return e;
}

Error LinkError(std::string_view op, std::string_view oldpath, std::string_view newpath,
                Error cause) {
    Errc kind = cause.kind();
    std::string msg(op);
    msg += ' ';
    msg += oldpath;
    msg += ' ';
    msg += newpath;
    Error e(kind, std::move(msg), std::move(cause));
    e.paths = 2;
    return e;
}

namespace {
// A record with the right count but no cause is passed over, so FileErrorCause can dereference the
// result's cause unchecked.
const Error* findRecord(const Error& e, int paths) {
    for (const Error* p = &e; p; p = p->cause())
        if (p->paths == paths && p->cause()) return p;
    return nullptr;
}
} // namespace

// The result refers into e's own chain, so it must not outlive e.
const Error& FileErrorCause(const Error& e) {
    const Error* taken = &e;
    if (auto r = findRecord(*taken, 1)) taken = r->cause();
    if (auto r = findRecord(*taken, 2)) taken = r->cause();
    return *taken;
}

std::string CleanPath(std::string_view p) {
    if (p.empty()) return ".";
    bool rooted = p[0] == '/';
    std::string out;
    if (rooted) out = "/";
    // dotdot marks how much of out may be taken back by "..": a relative path keeps leading "..".
    size_t dotdot = out.size();
    for (std::string_view elem : PathElements(p)) {
        if (elem == ".") continue;
        if (elem == "..") {
            // For "/a/../../b" the first ".." cuts "/a" back to "/"; the second finds nothing
            // above the mark and is dropped, giving "/b".
            if (out.size() > dotdot) {
                size_t k = out.size() - 1;
                while (k > dotdot && out[k] != '/') --k;
                out.resize(k);
            } else if (!rooted) {
                if (!out.empty()) out += '/';
                out += "..";
                // Moving the mark protects the ".." just written: "a/../../b" empties out, then
                // gives "..", then "../b", and a further ".." would remove only "/b".
                dotdot = out.size();
            }
            continue;
        }
        if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
        out += elem;
    }
    if (out.empty()) return ".";
    return out;
}

// The elements are views into p's text, which must outlive them.
std::vector<std::string_view> PathElements(std::string_view p) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < p.size()) {
        if (p[i] == '/') {
            ++i;
            continue;
        }
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        out.push_back(p.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string_view BaseName(std::string_view p) {
    if (p.empty()) return ".";
    size_t end = p.find_last_not_of('/');
    if (end == std::string_view::npos) return "/";
    p = p.substr(0, end + 1);
    size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Splits at the first "=", so a value may itself contain "="; an entry starting with "=" gets an
// empty name and matches no variable.
std::pair<std::string_view, std::string_view> splitEntry(std::string_view e) {
    size_t eq = e.find('=');
    if (eq == std::string_view::npos) return {e, {}};
    return {e.substr(0, eq), e.substr(eq + 1)};
}

template <class F> std::string mapList(std::string_view v, char sep, char join, F f) {
    std::string out;
    bool first = true;
    size_t i = 0;
    while (i <= v.size()) {
        size_t j = v.find(sep, i);
        if (j == std::string_view::npos) j = v.size();
        std::string_view piece = v.substr(i, j - i);
        // Empty pieces vanish along with their separator: "a;;b" joined with ":" gives "a:b".
        if (!piece.empty()) {
            if (!first) out += join;
            out += f(piece);
            first = false;
        }
        i = j + 1;
    }
    return out;
}

} // namespace

std::string windowsShellPath(std::string_view p) {
    std::string s(p);
    for (char& c : s)
        if (c == '\\') c = '/';
    // Shorter text has no s[1] to look at below.
    if (s.size() <= 1) return s;
    if (s[0] == '/' && s[1] == '/') return s;
    if (isLetter(s[0]) && s[1] == ':') {
        std::string_view rest = std::string_view(s).substr(2);
        if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
        std::string out = "/";
        out += lower(s[0]);
        if (!rest.empty()) {
            out += '/';
            out += rest;
        }
        // "C:\dir\" becomes "/c/dir"; "C:\" is already "/c" here.
        if (out.back() == '/') out.pop_back();
        return out;
    }
    return s;
}

std::string windowsHostPath(std::string_view p) {
    auto slashes = [](std::string_view v) {
        std::string s(v);
        for (char& c : s)
            if (c == '/') c = '\\';
        return s;
    };
    if (p.size() >= 2 && p[0] == '/' && p[1] == '/') return "\\\\" + slashes(p.substr(2));
    if (p == "/") return "/";
    // Only a single letter standing alone as the first element is a drive: "/c/x" gives "C:\x",
    // but "/cd/x" gives "\cd\x".
    if (p.size() >= 2 && p[0] == '/' && isLetter(p[1]) && (p.size() == 2 || p[2] == '/')) {
        std::string_view rest = p.substr(2);
        if (!rest.empty()) rest.remove_prefix(1);
        std::string out;
        out += upper(p[1]);
        // The backslash stays even for "/c", because a bare "C:" means the current folder on that
        // drive.
        out += ":\\";
        out += slashes(rest);
        return out;
    }
    return slashes(p);
}

std::vector<std::string> windowsShellEnv(const std::vector<std::string>& env) {
    std::vector<std::string> out;
    out.reserve(env.size() + 1);
    bool sawHome = false;
    std::string profile;
    for (const auto& e : env) {
        auto [name, value] = splitEntry(e);
        if (equalFold(name, "HOME")) {
            sawHome = true;
        } else if (equalFold(name, "PATH")) {
            // The name is normalised too: "Path=C:\a;D:\b" becomes "PATH=/c/a:/d/b".
            out.push_back("PATH=" + mapList(value, ';', ':', windowsShellPath));
            continue;
        } else if (equalFold(name, "USERPROFILE")) {
            profile = std::string(value);
        }
        out.push_back(e);
    }
    // Decided after the loop, since HOME may follow USERPROFILE; even an empty HOME counts as
    // present.
    if (!sawHome && !profile.empty()) out.push_back("HOME=" + windowsShellPath(profile));
    return out;
}

std::vector<std::string> windowsHostEnv(const std::vector<std::string>& env) {
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& e : env) {
        auto [name, value] = splitEntry(e);
        if (equalFold(name, "PATH")) {
            // Unlike windowsShellEnv, this keeps the name's own spelling.
            out.push_back(std::string(name) + "=" + mapList(value, ':', ';', windowsHostPath));
        } else {
            out.push_back(e);
        }
    }
    return out;
}

} // namespace fendral
