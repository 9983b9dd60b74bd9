#include "ombrel/expand.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "libfendral/split.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/lexer.hpp"
#include "ombrel/pattern.hpp"
#include "ombrel/syntax.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::Result;
using fendral::Status;

namespace {

using parts_t = partList;

bool isDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isSpecialParam(std::string_view s) {
    return !s.empty() && std::string_view("@*#?-$!0").find(s[0]) != std::string_view::npos;
}

// The code points of s and the byte offset where each begins (plus the end), so that slices of
// the code points map back to the original bytes, invalid ones included.
struct codePoints {
    std::u32string cps;
    std::vector<size_t> at;
    explicit codePoints(std::string_view s) {
        size_t i = 0;
        while (i < s.size()) {
            at.push_back(i);
            cps += fendral::decodeUtf8At(s, i);
        }
        at.push_back(s.size());
    }
};

// Besides the pattern characters, ! ^ and - are escaped so that quoted text inside a bracket
// expression neither negates it nor forms a range.
void appendEscaped(std::string& out, std::string_view s) {
    for (char c : s) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || c == '!' || c == '^' ||
            c == '-')
            out += '\\';
        out += c;
    }
}

// Whether the parameter is an ordinary variable (not special, positional or LINENO).
bool plainVarName(std::string_view name) {
    if (name.empty()) return false;
    char c = name[0];
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return name != "LINENO";
}

bool splittable(const field& f) {
    for (const segment& g : f.segs)
        if (g.exp && !g.quoted) return true;
    return false;
}

// Whether pathname expansion could change the field: an unquoted *, ? or [.
bool mayGlob(const field& f) {
    for (const segment& g : f.segs)
        if (!g.quoted && g.text.find_first_of("*?[") != std::string::npos) return true;
    return false;
}

// Whether pathname expansion could change a literal word: a * or ?, or a [ with a ] after it
// (the command [ has none).
bool mayMatch(std::string_view t) {
    bool open = false;
    for (char c : t) {
        if (c == '*' || c == '?' || (open && c == ']')) return true;
        open = open || c == '[';
    }
    return false;
}

// Whether an unquoted expansion of v is v itself: nothing to split at, nothing to match.
bool plainValue(std::string_view v, std::string_view ifs) {
    for (char c : v) {
        if (c == '*' || c == '?' || c == '[') return false;
        for (char d : ifs)
            if (c == d) return false;
    }
    return true;
}

// The stored value of a bare variable or positional parameter that is set: no copy, no
// segments. Null for anything else, which takes the full expansion.
const std::string* plainParam(const Shell& sh, const wordPart* p) {
    const paramPart* pp = p ? p->as<paramPart>() : nullptr;
    if (!pp || !pp->op.empty() || pp->length) return nullptr;
    if (plainVarName(pp->name)) return sh.VarRef(pp->name);
    std::string_view n = pp->name;
    if (n.size() != 1 || n[0] < '1' || n[0] > '9') return nullptr;
    size_t i = static_cast<size_t>(n[0] - '1');
    return i < sh.args.size() ? &sh.args[i] : nullptr;
}

// Whether the part is $@ (or, unquoted, $*) with no operator: each parameter is a field.
bool isBareAll(const wordPart* p, bool quoted) {
    const paramPart* pp = p ? p->as<paramPart>() : nullptr;
    if (!pp || !pp->op.empty() || pp->length) return false;
    return pp->name == "@" || (!quoted && pp->name == "*");
}

// The field delimiters: IFS, or white space where it is unset.
std::string_view delimiters(const Shell& sh) {
    const std::string* ifs = sh.VarRef("IFS");
    return ifs ? std::string_view(*ifs) : std::string_view(" \t\n");
}

// The value of $((…)) as text.
Result<std::string> arithText(Shell& sh, const arithPart& ap) {
    auto text = sh.expandString(ap.expr.get());
    if (!text) return std::unexpected(text.error());
    auto v = sh.arith(*text);
    if (!v) return std::unexpected(v.error());
    return std::to_string(*v);
}

// Splits an unquoted expansion with nothing to match where the delimiters are white space alone:
// the fields are the runs between them. False (nothing added) for any other text.
bool splitPlain(std::string_view v, std::string_view ifs, std::vector<std::string>& out) {
    if (ifs.empty() || ifs.find_first_not_of(" \t\n") != std::string_view::npos) return false;
    enum : char { other, delim, glob };
    char kind[256] = {};
    for (char c : ifs) kind[static_cast<unsigned char>(c)] = delim;
    kind['*'] = kind['?'] = kind['['] = glob;
    auto at = [&](size_t i) { return kind[static_cast<unsigned char>(v[i])]; };
    const size_t before = out.size();
    // Counted first: a growing list of many fields would be copied at each doubling, and its
    // large blocks are fresh mappings whose pages fault again every time.
    size_t count = 0;
    for (size_t i = 0, n = v.size(); i < n; ++i)
        count += at(i) != delim && (i == 0 || at(i - 1) == delim);
    out.reserve(before + count);
    for (size_t i = 0, n = v.size(); i < n;) {
        if (at(i) == delim) {
            ++i;
            continue;
        }
        size_t e = i;
        for (; e < n && at(e) != delim; ++e)
            if (at(e) == glob) {
                out.resize(before);
                return false;
            }
        out.emplace_back(v.substr(i, e - i));
        i = e;
    }
    return true;
}

std::string joinSegs(field& f) {
    if (f.segs.size() == 1) return std::move(f.segs[0].text);
    std::string s;
    for (const segment& g : f.segs) s += g.text;
    return s;
}

} // namespace

std::string escapePattern(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    appendEscaped(out, s);
    return out;
}

void fieldBuilder::addText(std::string_view t, bool quoted) {
    if (out_ == output::pattern && quoted)
        appendEscaped(text, t);
    else
        text.append(t);
}

namespace {

// The trimming operators' search, on a text of units (bytes or code points) whose offsets into
// the value at() gives: the cut position, or npos when nothing matches.
template <class C, class M, class At>
size_t trimCut(std::basic_string_view<C> cps, std::string_view op, M&& match, At&& at) {
    size_t n = cps.size();
    auto prefix = [&](size_t i) { return match(cps.substr(0, i)); };
    auto suffix = [&](size_t i) { return match(cps.substr(i)); };
    if (op == "#") {
        for (size_t i = 0; i <= n; ++i)
            if (prefix(i)) return at(i);
    } else if (op == "##") {
        for (size_t i = n + 1; i-- > 0;)
            if (prefix(i)) return at(i);
    } else if (op == "%") {
        for (size_t i = n + 1; i-- > 0;)
            if (suffix(i)) return at(i);
    } else if (op == "%%") {
        for (size_t i = 0; i <= n; ++i)
            if (suffix(i)) return at(i);
    }
    return std::string_view::npos;
}

} // namespace

std::string trimPattern(std::string_view value, std::string_view pattern, std::string_view op) {
    // ASCII texts are matched as bytes: no copy of the value is made.
    if (isAscii(value) && isAscii(pattern)) {
        size_t cut = trimCut(
            value, op, [&](std::string_view s) { return matchAscii(pattern, s); },
            [](size_t i) { return i; });
        if (cut == std::string_view::npos) return std::string(value);
        return std::string(op[0] == '#' ? value.substr(cut) : value.substr(0, cut));
    }
    codePoints v(value);
    std::u32string pat = fendral::decodeUtf8(pattern);
    size_t cut = trimCut(
        std::u32string_view(v.cps), op, [&](std::u32string_view s) { return match(pat, s); },
        [&](size_t i) { return v.at[i]; });
    if (cut == std::string_view::npos) return std::string(value);
    return std::string(op[0] == '#' ? value.substr(cut) : value.substr(0, cut));
}

// ---- Parameters ----

std::string Shell::ifsJoin() const {
    auto ifs = Var("IFS");
    if (!ifs) return " ";
    if (ifs->empty()) return "";
    size_t i = 0;
    fendral::decodeUtf8At(*ifs, i);
    return ifs->substr(0, i);
}

std::pair<std::string, bool> Shell::paramValue(std::string_view name) const {
    auto joined = [&] {
        std::string sep = ifsJoin(), s;
        for (size_t i = 0; i < args.size(); ++i) {
            if (i) s += sep;
            s += args[i];
        }
        return s;
    };
    if (name == "?") return {std::to_string(status), true};
    if (name == "@" || name == "*") return {joined(), !args.empty()};
    if (name == "-") return {optFlags(), true};
    if (name == "0") return {arg0, true};
    if (name == "$") return {std::to_string(pid), true};
    if (name == "!") {
        std::int64_t last = 0;
        std::shared_ptr<jobPid> real;
        if (jobs) {
            std::lock_guard lock(jobs->mu);
            last = jobs->last;
            real = jobs->lastPid;
        }
        if (last == 0) return {"", false};
        // The job tells its program's id once the program has started (or that it runs none).
        if (real)
            if (std::int64_t id = real->wait()) last = id;
        return {std::to_string(last), true};
    }
    if (name == "#") return {std::to_string(args.size()), true};
    if (name == "LINENO") return {std::to_string(lineno), true};
    if (isDigits(name)) {
        size_t n = 0;
        auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
        if (ec != std::errc() || n == 0 || n > args.size()) return {"", false};
        return {args[n - 1], true};
    }
    if (auto v = Var(name)) return {std::move(*v), true};
    return {"", false};
}

// ---- Expansion ----

std::string Shell::tilde(std::string_view text, bool only) const {
    size_t i = text.find('/');
    if (i == std::string_view::npos) {
        if (!only) return std::string(text);
        i = text.size();
    }
    if (i != 1) return std::string(text);
    auto home = Var("HOME");
    if (!home) return std::string(text);
    return *home + std::string(text.substr(1));
}

bool Shell::onlyEmptyAt(const parts_t& parts) const {
    if (!args.empty() || parts.empty()) return false;
    for (const partRef& p : parts) {
        const paramPart* pp = p->as<paramPart>();
        if (!pp || pp->name != "@" || !pp->op.empty() || pp->length) return false;
    }
    return true;
}

Status Shell::expandParts(fieldBuilder& b, const parts_t& parts, bool tildeOK, expandMode mode) {
    for (size_t i = 0; i < parts.size(); ++i) {
        const wordPart& part = *parts[i];
        switch (part.kind) {
        case partKind::lit: {
            const litPart& lp = *part.as<litPart>();
            if (i == 0 && tildeOK && !lp.quoted && lp.text.starts_with('~'))
                b.add(tilde(lp.text, parts.size() == 1), lp.quoted, b.depth > 0 && !lp.quoted);
            else
                b.add(std::string_view(lp.text), lp.quoted, b.depth > 0 && !lp.quoted);
            if (lp.quoted) b.markQuoted();
            break;
        }
        case partKind::dq: {
            const dqPart& dq = *part.as<dqPart>();
            if (onlyEmptyAt(dq.parts)) break;
            b.markQuoted();
            if (auto st = expandParts(b, dq.parts, false, mode); !st) return st;
            break;
        }
        case partKind::cmd: {
            const cmdPart& cp = *part.as<cmdPart>();
            auto out = commandSubst(*cp.prog);
            if (!out) return std::unexpected(out.error());
            b.add(std::move(*out), cp.quoted, true);
            if (cp.quoted) b.markQuoted();
            break;
        }
        case partKind::arith: {
            const arithPart& ap = *part.as<arithPart>();
            auto text = arithText(*this, ap);
            if (!text) return std::unexpected(text.error());
            b.add(std::move(*text), ap.quoted, true);
            if (ap.quoted) b.markQuoted();
            break;
        }
        case partKind::param:
            if (auto st = expandParam(b, *part.as<paramPart>(), mode); !st) return st;
            break;
        }
    }
    return {};
}

void Shell::expandArgs(fieldBuilder& b, const paramPart& p, expandMode mode) {
    if (p.quoted && p.name == "*") {
        std::string sep = ifsJoin(), s;
        for (size_t i = 0; i < args.size(); ++i) {
            if (i) s += sep;
            s += args[i];
        }
        b.add(std::move(s), true, true);
        b.markQuoted();
        return;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            if (mode == expandMode::string) {
                b.add(" ", p.quoted, true);
                if (p.quoted) b.markQuoted();
            } else {
                b.split();
            }
        }
        b.add(args[i], p.quoted, true);
        if (p.quoted) b.markQuoted();
    }
}

Status Shell::expandParam(fieldBuilder& b, const paramPart& p, expandMode mode) {
    auto emit = [&](std::string v) {
        b.add(std::move(v), p.quoted, true);
        if (p.quoted) b.markQuoted();
    };
    if (p.op.empty() && !p.length && plainVarName(p.name)) {
        const std::string* v = VarRef(p.name);
        if (!v && opts.nounset) return std::unexpected(unsetError(p.name));
        b.add(v ? std::string_view(*v) : std::string_view(), p.quoted, true);
        if (p.quoted) b.markQuoted();
        return {};
    }
    if (p.length) {
        // Counted where it is stored, a code point at a time: a long value is neither copied
        // nor widened.
        auto count = [](std::string_view v) {
            size_t n = 0;
            for (size_t i = 0; i < v.size(); ++n) fendral::decodeUtf8At(v, i);
            return n;
        };
        if (plainVarName(p.name)) {
            const std::string* v = VarRef(p.name);
            if (!v && opts.nounset) return std::unexpected(unsetError(p.name));
            emit(std::to_string(v ? count(*v) : 0));
            return {};
        }
        auto [v, set] = paramValue(p.name);
        if (!set && opts.nounset && p.name != "@" && p.name != "*")
            return std::unexpected(unsetError(p.name));
        emit(std::to_string(count(v)));
        return {};
    }
    if ((p.name == "@" || p.name == "*") && p.op.empty()) {
        expandArgs(b, p, mode);
        return {};
    }
    std::string_view op = p.op;
    if ((op == "#" || op == "##" || op == "%" || op == "%%") && plainVarName(p.name)) {
        // Trimmed where it is stored: a long value is not copied first.
        if (!VarRef(p.name) && opts.nounset) return std::unexpected(unsetError(p.name));
        auto pat = expandPattern(p.arg.get());
        if (!pat) return std::unexpected(pat.error());
        const std::string* v = VarRef(p.name);
        emit(trimPattern(v ? std::string_view(*v) : std::string_view(), *pat, op));
        return {};
    }
    auto [value, set] = paramValue(p.name);
    bool colon = op.starts_with(':');
    std::string_view base = colon ? op.substr(1) : op;
    bool missing = !set || (colon && value.empty());

    if (op.empty()) {
        if (!set && opts.nounset) return std::unexpected(unsetError(p.name));
    } else if (base == "-" || base == "+") {
        bool alt = base == "-" ? missing : !missing;
        if (alt) {
            ++b.depth;
            Status st = p.arg ? expandParts(b, p.arg->parts, false, mode) : Status{};
            --b.depth;
            return st;
        }
        if (base == "+") value.clear();
    } else if (base == "=") {
        if (missing) {
            if (isDigits(p.name) || isSpecialParam(p.name)) {
                errorf("%s: cannot assign in this way", p.name);
                return std::unexpected(fatalError(2));
            }
            auto s = expandString(p.arg.get());
            if (!s) return std::unexpected(s.error());
            if (auto st = setVar(std::string(p.name), *s); !st) return st;
            value = std::move(*s);
        }
    } else if (base == "?") {
        if (missing) {
            auto s = expandString(p.arg.get());
            if (!s) return std::unexpected(s.error());
            std::string msg = *s;
            if (msg.empty()) msg = set ? "parameter not set or null" : "parameter not set";
            errorf("%s: %s", p.name, msg);
            return std::unexpected(fatalError(2));
        }
    } else if (op == "#" || op == "##" || op == "%" || op == "%%") {
        if (!set && opts.nounset) return std::unexpected(unsetError(p.name));
        auto pat = expandPattern(p.arg.get());
        if (!pat) return std::unexpected(pat.error());
        value = trimPattern(value, *pat, op);
    }
    emit(std::move(value));
    return {};
}

namespace {

// The output of a command substitution: read until every writer has let it go, a background job
// of the substitution or a copier of a program's output included.
struct capture {
    bufferWriter buf;
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;

    // Waits for the last writer, or for an interrupt of the shell.
    void await(const Shell& sh) {
        std::unique_lock lock(mu);
        while (!closed && !interrupted(sh)) cv.wait_for(lock, std::chrono::milliseconds(50));
    }
};

// The writer of a capture; its end is the capture's end.
class captureWriter final : public fendral::Writer {
  public:
    explicit captureWriter(std::shared_ptr<capture> c) : c_(std::move(c)) {}
    ~captureWriter() override {
        {
            std::lock_guard lock(c_->mu);
            c_->closed = true;
        }
        c_->cv.notify_all();
    }
    Result<size_t> Write(std::string_view data) override { return c_->buf.Write(data); }

  private:
    std::shared_ptr<capture> c_;
};

} // namespace

Result<std::string> Shell::commandSubst(const list& prog) {
    auto cap = std::make_shared<capture>();
    int s = 0;
    {
        auto c = copyShell();
        c->errexitIgnored = 0; // a substitution's own list heeds set -e wherever it stands
        c->fds[1] = std::make_shared<const fdesc>(
            fdesc{nullptr, std::make_shared<captureWriter>(cap), nullptr});
        Status st = substRunner ? substRunner(*c, prog) : runList(*c, prog);
        s = c->status;
        if (!st) {
            const Error& e = st.error();
            if (const Error* x = findCtl(e, ctl::exit))
                s = x->status;
            else if (const Error* f = findCtl(e, ctl::fatal))
                s = f->status;
            else if (const Error* r = findCtl(e, ctl::return_))
                s = r->status; // a return in a function's substitution ends it with its status
            else if (!isReturnOrLoop(e))
                return std::unexpected(e);
        }
        status = finish(*c, s);
    }
    cap->await(*this);
    ++substRuns;
    std::string out = cap->buf.take();
    // No variable, argument or environment entry can hold a NUL byte: they are dropped.
    std::erase(out, '\0');
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// ---- The entry points ----

Result<std::vector<std::string>> Shell::expandWords(const wordList& words) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const wordRef& w : words) {
        if (!w) continue;
        if (auto st = expandFieldsInto(*w, out); !st) return std::unexpected(st.error());
    }
    return out;
}

Result<std::vector<std::string>> Shell::expandFields(const word& w) {
    std::vector<std::string> out;
    if (auto st = expandFieldsInto(w, out); !st) return std::unexpected(st.error());
    return out;
}

Status Shell::expandFieldsInto(const word& w, std::vector<std::string>& out) {
    // A plain unquoted word with nothing to expand is itself; so is one whose [ has no ] after
    // it (the command [), which no file name can match but itself.
    if (w.parts.size() == 1 && w.parts[0]->kind == partKind::lit) {
        const litPart& lp = *w.parts[0]->as<litPart>();
        std::string_view t = lp.text;
        if (!lp.quoted && !t.empty() && t[0] != '~' && !mayMatch(t)) {
            out.emplace_back(t);
            return {};
        }
    }
    // "$x" is the value; so is $x when the value holds nothing to split at or to match.
    if (w.parts.size() == 1) {
        const wordPart* p = w.parts[0].get();
        if (const dqPart* dq = p->as<dqPart>()) {
            if (const std::string* v =
                    dq->parts.size() == 1 ? plainParam(*this, dq->parts[0].get()) : nullptr) {
                out.push_back(*v);
                return {};
            }
            if (isBareAll(dq->parts.size() == 1 ? dq->parts[0].get() : nullptr, true)) {
                out.insert(out.end(), args.begin(), args.end());
                return {};
            }
        } else if (isBareAll(p, false)) {
            // $@ and $* are the parameters themselves when none is empty or holds anything to
            // split at or to match.
            std::string_view delims = delimiters(*this);
            auto plain = [&](const std::string& a) { return !a.empty() && plainValue(a, delims); };
            if (std::all_of(args.begin(), args.end(), plain)) {
                out.insert(out.end(), args.begin(), args.end());
                return {};
            }
        } else if (const std::string* v = plainParam(*this, p)) {
            std::string_view delims = delimiters(*this);
            if (splitPlain(*v, delims, out)) return {};
            if (plainValue(*v, delims)) {
                if (!v->empty()) out.push_back(*v);
                return {};
            }
        }
    }
    fieldBuilder b;
    const cmdPart* cp = w.parts.size() == 1 ? w.parts[0]->as<cmdPart>() : nullptr;
    if (cp && !cp->quoted) {
        auto text = commandSubst(*cp->prog);
        if (!text) return std::unexpected(text.error());
        if (splitPlain(*text, delimiters(*this), out)) return {};
        b.add(std::move(*text), false, true);
    } else if (auto st = expandParts(b, w.parts, true, expandMode::fields); !st) {
        return st;
    }
    for (field& f : b.fields) {
        if (f.segs.empty() && !f.quoted) continue;
        if (!splittable(f)) {
            if (!mayGlob(f)) {
                out.push_back(joinSegs(f));
                continue;
            }
            glob(f, out);
            continue;
        }
        for (field& g : splitField(f)) {
            if (!mayGlob(g))
                out.push_back(joinSegs(g));
            else
                glob(g, out);
        }
    }
    return {};
}

Result<std::string> Shell::expandString(const word* w) {
    if (!w) return std::string();
    if (w->parts.size() == 1 && w->parts[0]->kind == partKind::lit) {
        const litPart& lp = *w->parts[0]->as<litPart>();
        if (lp.quoted || !lp.text.starts_with('~')) return std::string(lp.text);
    }
    // $x and "$x" are the value, neither split nor matched here.
    if (w->parts.size() == 1) {
        const wordPart* p = w->parts[0].get();
        if (const dqPart* dq = p->as<dqPart>())
            p = dq->parts.size() == 1 ? dq->parts[0].get() : nullptr;
        if (const std::string* v = plainParam(*this, p)) return *v;
        // $((expr)) alone is its number.
        if (const arithPart* ap = p ? p->as<arithPart>() : nullptr) return arithText(*this, *ap);
    }
    fieldBuilder b(fieldBuilder::output::text);
    if (auto st = expandParts(b, w->parts, true, expandMode::string); !st)
        return std::unexpected(st.error());
    return std::move(b.text);
}

Result<std::string> Shell::expandPlainHeredoc(std::string_view body) {
    fieldBuilder b(fieldBuilder::output::text);
    b.text.reserve(body.size());
    // Nothing here assigns, so a variable found once stays where it is: the few names of a
    // long body are each looked up once.
    struct seen {
        std::string_view name;
        const std::string* value;
    };
    std::array<seen, 8> cache{};
    size_t next = 0;
    auto done = eachPlainHeredocPart(body, [&](std::string_view t, bool param) -> Status {
        if (!param) {
            b.text.append(t);
            return {};
        }
        // Only plain variable names are kept.
        for (const seen& c : cache)
            if (c.name.size() == t.size() && c.value &&
                std::memcmp(c.name.data(), t.data(), t.size()) == 0) {
                b.text.append(*c.value);
                return {};
            }
        if (plainVarName(t)) {
            if (const std::string* v = VarRef(t)) {
                cache[next++ % cache.size()] = {t, v};
                b.text.append(*v);
                return {};
            }
        }
        paramPart p(t, std::string_view(), nullptr, false, true);
        return expandParam(b, p, expandMode::string);
    });
    if (!done) return std::unexpected(done.error());
    return std::move(b.text);
}

Result<std::string> Shell::expandAssign(const word* w) {
    if (!w) return std::string();
    bool tildes = false;
    for (const partRef& p : w->parts) {
        const litPart* lp = p->as<litPart>();
        if (lp && !lp->quoted && lp->text.find('~') != std::string::npos) tildes = true;
    }
    if (!tildes) return expandString(w);
    auto home = Var("HOME");
    word copy;
    copy.raw = w->raw;
    copy.parts = w->parts;
    for (size_t k = 0; k < copy.parts.size() && home; ++k) {
        const litPart* lp = copy.parts[k]->as<litPart>();
        if (!lp || lp->quoted || lp->text.find('~') == std::string::npos) continue;
        bool lastPart = k + 1 == copy.parts.size();
        std::string_view text = lp->text;
        std::vector<std::string> pieces;
        for (std::string_view piece : fendral::splitAt(text, ':')) pieces.emplace_back(piece);
        for (size_t j = 0; j < pieces.size(); ++j) {
            std::string& piece = pieces[j];
            if (!(j > 0 || k == 0) || !piece.starts_with('~')) continue;
            bool followedByColon = j + 1 < pieces.size();
            if (piece.starts_with("~/") || (piece == "~" && (followedByColon || lastPart)))
                piece = *home + piece.substr(1);
        }
        std::string joined;
        for (size_t j = 0; j < pieces.size(); ++j) {
            if (j) joined += ':';
            joined += pieces[j];
        }
        copy.parts[k] = std::make_shared<const litPart>(std::move(joined), false);
    }
    return expandString(&copy);
}

Result<std::string> Shell::expandPattern(const word* w) {
    if (!w) return std::string();
    fieldBuilder b(fieldBuilder::output::pattern);
    if (auto st = expandParts(b, w->parts, true, expandMode::string); !st)
        return std::unexpected(st.error());
    return std::move(b.text);
}

// ---- Field splitting and pathname expansion ----

std::vector<field> Shell::splitField(const field& f) const {
    std::string_view ifs = delimiters(*this);
    if (!splittable(f) || ifs.empty()) return {f};

    std::u32string set = fendral::decodeUtf8(ifs);
    auto inSet = [&](char32_t c) { return set.find(c) != std::u32string::npos; };
    auto isWhite = [&](char32_t c) { return (c == ' ' || c == '\t' || c == '\n') && inSet(c); };

    // A split field is quoted when quoted text (an empty quoted segment included) fell into it:
    // white space at either end of the expanded text makes no field of its own.
    std::vector<field> out;
    field cur;
    auto append = [&](std::string_view text, bool quoted, bool exp) {
        if (quoted) cur.quoted = true;
        if (!cur.segs.empty() && cur.segs.back().quoted == quoted && cur.segs.back().exp == exp)
            cur.segs.back().text.append(text);
        else
            cur.segs.push_back({std::string(text), quoted, exp});
    };
    for (const segment& g : f.segs) {
        if (!(g.exp && !g.quoted)) {
            append(g.text, g.quoted, g.exp);
            continue;
        }
        std::string_view t = g.text;
        size_t i = 0;
        while (i < t.size()) {
            size_t start = i;
            char32_t c = fendral::decodeUtf8At(t, i);
            if (!inSet(c)) {
                append(t.substr(start, i - start), false, true);
                continue;
            }
            // Skip the white space from here, then at most one delimiter and the white space
            // after it.
            i = start;
            auto peek = [&](size_t& j) {
                size_t k = j;
                char32_t d = fendral::decodeUtf8At(t, k);
                return std::pair{d, k};
            };
            while (i < t.size()) {
                auto [d, k] = peek(i);
                if (!isWhite(d)) break;
                i = k;
            }
            bool delim = false;
            if (i < t.size()) {
                auto [d, k] = peek(i);
                if (inSet(d) && !isWhite(d)) {
                    delim = true;
                    i = k;
                    while (i < t.size()) {
                        auto [e, m] = peek(i);
                        if (!isWhite(e)) break;
                        i = m;
                    }
                }
            }
            if (!cur.segs.empty() || cur.quoted || delim) out.push_back(std::move(cur));
            cur = field{};
        }
    }
    if (!cur.segs.empty() || cur.quoted) out.push_back(std::move(cur));
    return out;
}

void Shell::glob(const field& f, std::vector<std::string>& out) {
    std::string plain, pattern;
    bool isPattern = false;
    for (const segment& g : f.segs) {
        plain += g.text;
        if (g.quoted) {
            pattern += escapePattern(g.text);
        } else {
            pattern += g.text;
            if (g.text.find_first_of("*?[") != std::string::npos) isPattern = true;
        }
    }
    // A [ with no ] after it cannot open a bracket expression, so such a word (the command [)
    // matches only itself: no directory needs reading.
    if (isPattern && pattern.find_first_of("*?") == std::string::npos) {
        size_t open = pattern.find('[');
        isPattern = open != std::string::npos && pattern.find(']', open + 1) != std::string::npos;
    }
    if (isPattern && !opts.noglob && globInto(pattern, out) > 0) return;
    out.push_back(std::move(plain));
}

} // namespace ombrel
