#include "ombrel/stage.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>

#include "libfendral/utf8.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/syntax.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::Result;

Error errBadStage() {
    return Error(Errc::invalid, "ombrel: bad pipeline stage state");
}

namespace {

Error badStage(std::string detail) {
    return Error(Errc::invalid, errBadStage().message(), Error(Errc::invalid, std::move(detail)));
}

// ---- Writing ----

// Appends s as a JSON string; false when s is not valid UTF-8.
bool putString(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    // The bytes that go in as they are on the fast path: printable ASCII but the quote and the
    // backslash.
    static constexpr auto plain = [] {
        std::array<bool, 256> t{};
        for (int b = 0x20; b < 0x80; ++b) t[size_t(b)] = b != '"' && b != '\\';
        return t;
    }();
    while (i < s.size()) {
        // A run that needs no escape goes in whole.
        size_t j = i;
        while (j < s.size()) {
            auto b = static_cast<unsigned char>(s[j]);
            if (plain[b]) {
                ++j;
                continue;
            }
            if (b < 0x80) break;
            char32_t c;
            size_t n = fendral::utf8Sequence(s, j, c);
            if (n == 0) return false;
            j += n;
        }
        out.append(s.data() + i, j - i);
        if (j == s.size()) break;
        auto b = static_cast<unsigned char>(s[j]);
        out += '\\';
        switch (b) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '\b':
            out += 'b';
            break;
        case '\f':
            out += 'f';
            break;
        case '\n':
            out += 'n';
            break;
        case '\r':
            out += 'r';
            break;
        case '\t':
            out += 't';
            break;
        default:
            out += "u00";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        i = j + 1;
    }
    out += '"';
    return true;
}

template <class I> void putInt(std::string& out, I v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

bool putStrings(std::string& out, const std::vector<std::string>& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        if (!putString(out, v[i])) return false;
    }
    out += ']';
    return true;
}

// ---- Reading ----

// A text that is not JSON: where it fails and why.
struct jsonFault {
    size_t at;
    const char* why;
};

// The JSON type of the value that starts with c, by the names the record's messages use.
const char* typeName(char c) {
    switch (c) {
    case '{':
        return "object";
    case '[':
        return "array";
    case '"':
        return "string";
    case 't':
    case 'f':
        return "boolean";
    case 'n':
        return "null";
    default:
        return "number";
    }
}

// Where a value lies in the record (Vars[2].Name), spelled out only for a message.
struct place {
    const place* up = nullptr;
    std::string_view key; // a member's key, unless element
    size_t index = 0;
    bool element = false;
    std::string text() const {
        std::string s = up ? up->text() : std::string();
        if (element) return s + "[" + std::to_string(index) + "]";
        if (up) s += '.';
        s += key;
        return s;
    }
};

// A reader of the record in one pass over its bytes, straight into a stageState. Syntax errors
// come first: a known key with a value of the wrong type is noted, passed over, and reported only
// once the whole text has been found to be JSON.
class recordReader {
  public:
    explicit recordReader(std::string_view s) : s_(s) {}

    // Throws jsonFault for a text that is not JSON. For JSON that is no well-typed record,
    // fieldErr says why; isObject tells whether the text was one JSON object.
    void read(stageState& st) {
        ws();
        if (peek() == '{') {
            isObject = true;
            object([&](std::string_view key) { field(st, key); });
        } else {
            wrong(place{nullptr, "the record"}, "an object");
        }
        ws();
        if (i_ != s_.size()) fail("text after the value");
    }

    bool isObject = false;
    std::optional<std::string> fieldErr;

  private:
    std::string_view s_;
    size_t i_ = 0;

    [[noreturn]] void fail(const char* why) { throw jsonFault{i_, why}; }
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void ws() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    void expect(char c) {
        ws();
        if (peek() != c) fail(c == ':' ? "expected ':'" : "unexpected character");
        ++i_;
    }

    // The value here is not what the key wants: noted once, then passed over.
    void wrong(const place& where, const char* want) {
        ws();
        if (i_ == s_.size()) fail("unexpected end of input");
        if (!fieldErr) fieldErr = where.text() + ": want " + want + ", got " + typeName(peek());
        skipValue();
    }

    // An object; each member's key is handed to f with the reader at its value, which f reads.
    template <class F> void object(F&& f) {
        if (!opens('}')) return;
        std::string key;
        do {
            key.clear();
            memberKey(&key);
            ws();
            f(key);
        } while (another('}'));
    }

    // An array; f reads each element, given its index.
    template <class F> void array(F&& f) {
        if (!opens(']')) return;
        size_t n = 0;
        do {
            ws();
            f(n++);
        } while (another(']'));
    }

    // At '{' or '[': false when the container is empty (and passed).
    bool opens(char close) {
        ++i_;
        ws();
        if (peek() != close) return true;
        ++i_;
        return false;
    }

    // After a member or element: true past a ',' (another follows), false past the close.
    bool another(char close) {
        ws();
        if (peek() == ',') {
            ++i_;
            return true;
        }
        if (peek() != close) fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
        ++i_;
        return false;
    }

    // A member's key and its ':'.
    void memberKey(std::string* out) {
        ws();
        if (peek() != '"') fail("expected a key");
        string(out);
        expect(':');
    }

    unsigned hex4() {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k, ++i_) {
            char c = peek();
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                fail("bad \\u escape");
        }
        return v;
    }

    // A string at '"', its text appended to out when given.
    void string(std::string* out) {
        ++i_;
        for (;;) {
            size_t j = i_;
            while (j < s_.size()) {
                auto b = static_cast<unsigned char>(s_[j]);
                if (b == '"' || b == '\\' || b < 0x20) break;
                if (b >= 0x80) {
                    char32_t c;
                    size_t n = fendral::utf8Sequence(s_, j, c);
                    if (n == 0) {
                        i_ = j;
                        fail("invalid UTF-8");
                    }
                    j += n;
                } else {
                    ++j;
                }
            }
            if (out) out->append(s_.data() + i_, j - i_);
            i_ = j;
            if (i_ == s_.size()) fail("unexpected end of input in a string");
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return;
            }
            if (c != '\\') fail("control character in a string");
            ++i_;
            char e = peek();
            char32_t cp;
            switch (e) {
            case '"':
                cp = '"';
                break;
            case '\\':
                cp = '\\';
                break;
            case '/':
                cp = '/';
                break;
            case 'b':
                cp = '\b';
                break;
            case 'f':
                cp = '\f';
                break;
            case 'n':
                cp = '\n';
                break;
            case 'r':
                cp = '\r';
                break;
            case 't':
                cp = '\t';
                break;
            case 'u': {
                ++i_;
                cp = hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone low surrogate");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (peek() != '\\' || i_ + 1 >= s_.size() || s_[i_ + 1] != 'u')
                        fail("high surrogate without a low one");
                    i_ += 2;
                    unsigned lo = hex4();
                    if (lo < 0xDC00 || lo > 0xDFFF) fail("high surrogate without a low one");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                if (out) fendral::appendUtf8(*out, cp);
                continue;
            }
            default:
                fail("bad escape");
            }
            ++i_;
            if (out) out->push_back(static_cast<char>(cp));
        }
    }

    // A number at the reader; whether it is an integer, and if so its value (when it fits).
    struct number {
        bool integer = false, fits = false, negative = false;
        std::uint64_t magnitude = 0;
        std::string_view text;
    };
    number num() {
        number n;
        size_t start = i_;
        if (peek() == '-') {
            n.negative = true;
            ++i_;
        }
        auto digits = [&] {
            size_t d = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
            return i_ - d;
        };
        size_t intStart = i_;
        size_t nd = digits();
        if (nd == 0) fail("invalid literal");
        if (nd > 1 && s_[intStart] == '0') fail("leading zero");
        n.integer = true;
        if (peek() == '.') {
            ++i_;
            if (digits() == 0) fail("invalid number");
            n.integer = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            if (digits() == 0) fail("invalid number");
            n.integer = false;
        }
        n.text = s_.substr(start, i_ - start);
        if (n.integer) {
            auto r = std::from_chars(s_.data() + intStart, s_.data() + intStart + nd, n.magnitude);
            n.fits = r.ec == std::errc() && (!n.negative || n.magnitude <= std::uint64_t(1) << 63);
        }
        return n;
    }

    // The fault is at the first byte that differs.
    void literal(std::string_view word) {
        for (char c : word) {
            if (peek() != c) fail(i_ == s_.size() ? "unexpected end of input" : "invalid literal");
            ++i_;
        }
    }

    // Any value, however deep, without recursion.
    void skipValue() {
        std::vector<char> open; // the closing bracket of each container entered
        for (;;) {
            ws();
            char c = peek();
            if (c == '{' || c == '[') {
                char close = c == '{' ? '}' : ']';
                if (opens(close)) {
                    open.push_back(close);
                    if (close == '}') memberKey(nullptr);
                    continue;
                }
            } else {
                scalar();
            }
            // A value has ended: close what ends with it, up to the next member or element.
            for (;;) {
                if (open.empty()) return;
                if (!another(open.back())) {
                    open.pop_back();
                    continue;
                }
                if (open.back() == '}') memberKey(nullptr);
                break;
            }
        }
    }

    void scalar() {
        switch (peek()) {
        case '"':
            string(nullptr);
            return;
        case 't':
            literal("true");
            return;
        case 'f':
            literal("false");
            return;
        case 'n':
            literal("null");
            return;
        case '\0':
            if (i_ == s_.size()) fail("unexpected end of input");
            fail("invalid literal");
        default:
            (void)num();
        }
    }

    bool isNull() {
        if (peek() != 'n') return false;
        literal("null");
        return true;
    }

    void getString(std::string& out, const place& where) {
        if (peek() != '"') return wrong(where, "a string");
        out.clear();
        string(&out);
    }

    void getBool(bool& out, const place& where) {
        if (peek() == 't') {
            literal("true");
            out = true;
        } else if (peek() == 'f') {
            literal("false");
            out = false;
        } else {
            wrong(where, "a boolean");
        }
    }

    // An integer in [lo, hi]; fractions and exponents are refused, as is every other type.
    template <class I> void getInt(I& out, const place& where) {
        char c = peek();
        if (c != '-' && (c < '0' || c > '9')) return wrong(where, "an integer");
        number n = num();
        if (!n.integer || !n.fits) {
            if (!fieldErr) fieldErr = where.text() + ": want an integer, got number";
            return;
        }
        constexpr auto lo = std::numeric_limits<I>::min();
        constexpr auto hi = std::numeric_limits<I>::max();
        // Fits: at most 2^63 when negative, so the value is an int64.
        bool ok;
        if (n.negative) {
            auto v = n.magnitude == std::uint64_t(1) << 63
                         ? std::numeric_limits<std::int64_t>::min()
                         : -static_cast<std::int64_t>(n.magnitude);
            ok = v >= static_cast<std::int64_t>(lo);
            if (ok) out = static_cast<I>(v);
        } else {
            ok = n.magnitude <= static_cast<std::uint64_t>(hi);
            if (ok) out = static_cast<I>(n.magnitude);
        }
        if (!ok && !fieldErr)
            fieldErr = where.text() + ": " + std::string(n.text) + " is out of range";
    }

    // A list: null is empty.
    template <class F> void list(const place& where, F&& each) {
        if (isNull()) return;
        if (peek() != '[') return wrong(where, "an array");
        array([&](size_t n) { each(place{&where, {}, n, true}); });
    }

    void getStrings(std::vector<std::string>& out, const place& where) {
        out.clear();
        list(where, [&](const place& w) {
            std::string v;
            getString(v, w);
            out.push_back(std::move(v));
        });
    }

    void getVar(stageVar& sv, const place& where) {
        if (peek() != '{') return wrong(where, "an object");
        object([&](std::string_view key) {
            place w{&where, key};
            if (key == "Name")
                getString(sv.Name, w);
            else if (key == "Value")
                getString(sv.Value, w);
            else if (key == "Set")
                getBool(sv.Set, w);
            else if (key == "Exported")
                getBool(sv.Exported, w);
            else if (key == "Readonly")
                getBool(sv.Readonly, w);
            else
                skipValue();
        });
    }

    void field(stageState& st, std::string_view name) {
        place key{nullptr, name};
        if (name == "Version") {
            getInt(st.Version, key);
        } else if (name == "Command") {
            getString(st.Command, key);
        } else if (name == "Arg0") {
            getString(st.Arg0, key);
        } else if (name == "Args") {
            getStrings(st.Args, key);
        } else if (name == "Status") {
            getInt(st.Status, key);
        } else if (name == "Dir") {
            getString(st.Dir, key);
        } else if (name == "Umask") {
            getInt(st.Umask, key);
        } else if (name == "Line") {
            getInt(st.Line, key);
        } else if (name == "Options") {
            getString(st.Options, key);
        } else if (name == "Vars") {
            st.Vars.clear();
            list(key, [&](const place& w) {
                stageVar v;
                getVar(v, w);
                st.Vars.push_back(std::move(v));
            });
        } else if (name == "Funcs") {
            getStrings(st.Funcs, key);
        } else if (name == "Aliases") {
            st.Aliases.clear();
            if (isNull()) return;
            if (peek() != '{') return wrong(key, "an object");
            object([&](std::string_view alias) {
                std::string v;
                getString(v, place{&key, alias});
                st.Aliases[std::string(alias)] = std::move(v);
            });
        } else if (name == "Ignored") {
            getStrings(st.Ignored, key);
        } else if (name == "Pid") {
            getInt(st.Pid, key);
        } else if (name == "Background") {
            getBool(st.Background, key);
        } else {
            skipValue();
        }
    }
};

// "parse error at line L, column C: why", C counting the bytes of the line up to the fault.
std::string syntaxText(std::string_view s, const jsonFault& e) {
    size_t at = std::min(e.at, s.size());
    size_t line = 1, lineStart = 0;
    for (size_t k = 0; k < at; ++k)
        if (s[k] == '\n') ++line, lineStart = k + 1;
    return formatf("parse error at line %d, column %d: %s", line, at - lineStart + 1, e.why);
}

} // namespace

namespace {

// What follows a variable's value: its three flags and the end of its object.
std::string_view varTail(bool set, bool exported, bool readonly) {
    static const auto tails = [] {
        std::array<std::string, 8> t;
        for (int k = 0; k < 8; ++k) {
            auto flag = [&](int bit) { return (k & bit) ? "true" : "false"; };
            t[size_t(k)] = std::string(R"(,"Set":)") + flag(4) + R"(,"Exported":)" + flag(2) +
                           R"(,"Readonly":)" + flag(1) + "}";
        }
        return t;
    }();
    return tails[size_t((set ? 4 : 0) | (exported ? 2 : 0) | (readonly ? 1 : 0))];
}

// The record's writer. forEachVar(put) calls put(name, value, set, exported, readonly) for each
// variable in order, so that the shell's own table is written without a copy (st.Vars is not
// read).
template <class ForEachVar>
Result<std::string> encodeRecord(const stageState& st, const ForEachVar& forEachVar) {
    std::string out;
    size_t size = 256 + st.Command.size();
    forEachVar([&](std::string_view name, std::string_view value, bool, bool, bool) {
        size += name.size() + value.size() + 64;
    });
    for (const std::string& f : st.Funcs) size += f.size() + 4;
    out.reserve(size);
    bool ok = true;
    auto key = [&](const char* k) {
        out += out.empty() ? "{\"" : ",\"";
        out += k;
        out += "\":";
    };
    auto str = [&](const char* k, std::string_view v) {
        key(k);
        ok = putString(out, v) && ok;
    };
    auto boolean = [&](bool b) { out += b ? "true" : "false"; };
    key("Version");
    putInt(out, st.Version);
    str("Command", st.Command);
    str("Arg0", st.Arg0);
    key("Args");
    ok = putStrings(out, st.Args) && ok;
    key("Status");
    putInt(out, st.Status);
    str("Dir", st.Dir);
    key("Umask");
    putInt(out, st.Umask);
    key("Line");
    putInt(out, st.Line);
    str("Options", st.Options);
    key("Vars");
    out += '[';
    bool firstVar = true;
    forEachVar([&](std::string_view name, std::string_view value, bool set, bool exported,
                   bool readonly) {
        if (!ok) return;
        out.append(firstVar ? std::string_view(R"({"Name":)") : std::string_view(R"(,{"Name":)"));
        firstVar = false;
        ok = putString(out, name) && ok;
        out.append(std::string_view(R"(,"Value":)"));
        ok = putString(out, value) && ok;
        out.append(varTail(set, exported, readonly));
    });
    out += ']';
    key("Funcs");
    ok = putStrings(out, st.Funcs) && ok;
    key("Aliases");
    out += '{';
    bool first = true;
    for (const auto& [name, value] : st.Aliases) {
        if (!first) out += ',';
        first = false;
        ok = putString(out, name) && ok;
        out += ':';
        ok = putString(out, value) && ok;
    }
    out += '}';
    key("Ignored");
    ok = putStrings(out, st.Ignored) && ok;
    key("Pid");
    putInt(out, st.Pid);
    key("Background");
    boolean(st.Background);
    out += '}';
    if (!ok) return std::unexpected(Error(Errc::invalid, "a text that is not valid UTF-8"));
    return out;
}

} // namespace

Result<std::string> encodeStage(const stageState& st) {
    return encodeRecord(st, [&](const auto& put) {
        for (const stageVar& v : st.Vars) put(v.Name, v.Value, v.Set, v.Exported, v.Readonly);
    });
}

Result<stageState> parseStage(std::string_view bytes, bool* object) {
    if (object) *object = false;
    if (bytes.size() > maxStageBytes)
        return std::unexpected(badStage(formatf("%d bytes", bytes.size())));
    stageState st;
    recordReader r(bytes);
    try {
        r.read(st);
    } catch (const jsonFault& e) {
        return std::unexpected(badStage(syntaxText(bytes, e)));
    }
    if (object) *object = r.isObject;
    if (r.fieldErr) return std::unexpected(badStage(*r.fieldErr));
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
    stageState st;
    recordReader r(bytes);
    try {
        r.read(st);
    } catch (const jsonFault&) {
        return false;
    }
    return r.isObject;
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
    auto text = encodeRecord(st, [&](const auto& put) {
        for (const auto& [name, v] : *vars) put(name, v.value, v.set, v.exported, v.readonly);
    });
    if (!text) return std::nullopt;
    return std::move(*text);
}

int RunStage(std::string_view bytes, fendral::Host host) {
    return RunStage(parseStage(bytes), std::move(host));
}

int RunStage(Result<stageState> rec, fendral::Host host) {
    if (!rec) {
        if (host.Stderr) (void)host.Stderr->Write(rec.error().text() + "\n");
        return 2;
    }
    host.Dir = rec->Dir;
    // The record's variables replace the whole table: none is made from the environment first.
    host.Env.clear();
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
    vars.reserve(rec->Vars.size());
    for (stageVar& v : rec->Vars)
        vars[std::move(v.Name)] = variable{std::move(v.Value), v.Set, v.Exported, v.Readonly};
    sh->vars = std::move(vars);
    sh->exportsChanged();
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
