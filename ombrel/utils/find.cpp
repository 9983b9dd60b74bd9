// The find utility: its expression parser, evaluator, directory walk and command runs.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/host.hpp"
#include "libfendral/numparse.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/pattern.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

const utilRecord findRecord{
    .name = "find",
    .entry = utilFind,
    .group = "",
    .usage =
        "find [path...] [-name|-iname|-path pattern] [-type c] [-maxdepth|-mindepth n] [-newer "
        "file] [-size [+-]n[ck]] [-empty] [-perm [-]mode] [-prune] [-print] [-exec cmd {} ;|+] [! "
        "-a -o ( )]",
    .summary = "Find files by name, type, size or time",
    .system = true};

namespace {

// The kinds of node, so that evaluating one is a switch.
enum class findOp {
    and_,
    or_,
    not_,
    true_,
    false_,
    name,
    iname,
    path,
    type,
    size,
    perm,
    newer,
    empty,
    print,
    prune,
    exec,
    execBatch,
    unknown
};

// Maps a node's word to its kind. "and", "or", "not", "true" and "-exec+" are names the parser
// makes up for its own nodes. A word missing from the table gives unknown, which findEval treats
// as false, so a new predicate needs an entry here as well as a case there.
findOp opKind(std::string_view op) {
    static const std::pair<std::string_view, findOp> table[] = {
        {"and", findOp::and_},     {"or", findOp::or_},       {"not", findOp::not_},
        {"true", findOp::true_},   {"-true", findOp::true_},  {"-false", findOp::false_},
        {"-name", findOp::name},   {"-iname", findOp::iname}, {"-path", findOp::path},
        {"-type", findOp::type},   {"-size", findOp::size},   {"-perm", findOp::perm},
        {"-newer", findOp::newer}, {"-empty", findOp::empty}, {"-print", findOp::print},
        {"-prune", findOp::prune}, {"-exec", findOp::exec},   {"-exec+", findOp::execBatch},
    };
    for (const auto& [w, k] : table)
        if (w == op) return k;
    return findOp::unknown;
}

// One node of the expression tree, owned by its parent. "and" and "or" use both a and b, "not"
// uses a alone, and the other kinds are leaves. args holds the single argument of a test, or the
// command words of an -exec.
struct findNode {
    std::string op;
    findOp kind = findOp::unknown;
    std::unique_ptr<findNode> a, b;
    std::vector<std::string> args;
    // -newer: the reference time, looked up once (absent: the file is missing).
    bool refLooked = false;
    std::optional<fendral::Time> ref;
    // -name, -iname, -path: the pattern decoded once (lowered for -iname).
    std::u32string pattern;
    bool ask = false; // -ok: asks before each run
};
using nodePtr = std::unique_ptr<findNode>;

// Sets kind from op once, so the walk switches on an enum instead of comparing strings for each
// entry.
nodePtr makeNode(std::string op, nodePtr a = nullptr, nodePtr b = nullptr) {
    auto n = std::make_unique<findNode>();
    n->op = std::move(op);
    n->kind = opKind(n->op);
    n->a = std::move(a);
    n->b = std::move(b);
    return n;
}

// Lowers code point by code point, as namePattern does with the text, so that both sides of an
// -iname match are folded alike.
std::u32string lowered(std::u32string u) {
    for (auto& c : u) c = fendral::toLower(c);
    return u;
}

// Decodes UTF-8 into a buffer kept between calls (invalid bytes as U+FFFD).
void decodeInto(std::u32string& out, std::string_view s) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // An ASCII byte is its own code point and skips the decoder; in the other branch
        // decodeUtf8At moves i past what it read.
        if (b < 0x80) {
            out.push_back(b);
            ++i;
        } else {
            out.push_back(fendral::decodeUtf8At(s, i));
        }
    }
}

// Whether evaluating the expression needs more of an entry's information than its type.
bool needsInfo(const findNode* n) {
    // A null node stands for a missing child or for no expression at all, and needs nothing.
    if (!n) return false;
    switch (n->kind) {
    case findOp::size:
    case findOp::perm:
    case findOp::newer:
    case findOp::empty:
        return true;
    default:
        return needsInfo(n->a.get()) || needsInfo(n->b.get());
    }
}

// Recursive descent over the expression words, loosest operator first: parseOr calls parseAnd,
// which calls parseNot, which calls primary. A null node means failure, with the reason in err.
// The words are held by reference and must outlive the parser.
struct findParser {
    const std::vector<std::string>& words;
    size_t pos = 0;
    // -1 means no limit. Both depths apply to the whole walk and are kept here, outside the tree.
    long long maxDepth = -1;
    long long minDepth = 0;
    // Set while parsing when -print, -exec or -ok appears, even in a branch that is never
    // evaluated; it turns off the implied print in visit.
    bool action = false;
    std::string err;

    // An empty view means the end of the words. An empty word looks the same, so parsing stops
    // there and utilFind reports it as left over.
    std::string_view peek() const {
        return pos < words.size() ? std::string_view(words[pos]) : std::string_view();
    }

    // Keeps only the first message, the one closest to the cause, while the null result travels up
    // through the callers.
    nodePtr fail(std::string text) {
        if (err.empty()) err = std::move(text);
        return nullptr;
    }

    nodePtr parseOr() {
        nodePtr left = parseAnd();
        while (left && (peek() == "-o" || peek() == "-or")) {
            ++pos;
            nodePtr right = parseAnd();
            if (!right) return nullptr;
            // Groups to the left: "A -o B -o C" becomes or(or(A, B), C), so evaluation runs in the
            // order written.
            left = makeNode("or", std::move(left), std::move(right));
        }
        return left;
    }

    nodePtr parseAnd() {
        nodePtr left = parseNot();
        while (left) {
            std::string_view w = peek();
            // These words end a run of "and" terms and are left unread for parseOr or for the "("
            // case of primary.
            if (w.empty() || w == ")" || w == "-o" || w == "-or") break;
            // The operator is optional: "-name x -type f" and "-name x -a -type f" build the same
            // tree.
            if (w == "-a" || w == "-and") ++pos;
            nodePtr right = parseNot();
            if (!right) return nullptr;
            left = makeNode("and", std::move(left), std::move(right));
        }
        return left;
    }

    nodePtr parseNot() {
        if (peek() == "!" || peek() == "-not") {
            ++pos;
            // Recurses into itself and not into parseAnd, so "!" covers one term: "! -name a -type
            // f" is and(not(-name a), -type f). Repeated "!" words nest.
            nodePtr inner = parseNot();
            if (!inner) return nullptr;
            return makeNode("not", std::move(inner));
        }
        return primary();
    }

    static bool depthWord(std::string_view w, long long& out) {
        auto v = fendral::parseInt(w);
        // Accepts 0 to 1000000000000; out is left untouched on failure.
        if (!v || *v < 0 || *v > 1000000000000LL) return false;
        out = *v;
        return true;
    }

    // [+-]digits, then c (bytes) or k (KiB) or nothing (512-byte blocks).
    static bool sizeWord(std::string_view w) {
        if (!w.empty() && (w[0] == '+' || w[0] == '-')) w.remove_prefix(1);
        if (!w.empty() && (w.back() == 'c' || w.back() == 'k')) w.remove_suffix(1);
        auto v = fendral::parseUint(w);
        // The upper bound lets findSize cast the number to a signed 64-bit value without overflow.
        return v && *v <= std::uint64_t(INT64_MAX);
    }

    // [-]octal within 0777: only the permission bits are compared, so a set-id or sticky bit
    // could never match.
    static bool permWord(std::string_view w) {
        if (!w.empty() && w[0] == '-') w.remove_prefix(1);
        auto v = fendral::parseUint(w, 8);
        return v && *v <= 0777;
    }

    // Reads one operand: a parenthesised expression, a test, an action or a depth option. The word
    // is consumed first, so each branch starts at the word's argument, if it takes one.
    nodePtr primary() {
        std::string_view w = peek();
        if (w.empty()) return fail("expected an expression");
        std::string word(w);
        ++pos;
        if (word == "(") {
            nodePtr inner = parseOr();
            if (!inner) return nullptr;
            if (peek() != ")")
                return fail("invalid expression; I was expecting to find a ')' somewhere but did "
                            "not see one.");
            ++pos;
            return inner;
        }
        if (word == "-name" || word == "-iname" || word == "-path" || word == "-type" ||
            word == "-size" || word == "-perm" || word == "-newer") {
            if (pos >= words.size()) return fail("missing argument to '" + word + "'");
            // The next word is taken whatever it looks like, so "-name -print" looks for a file
            // called "-print".
            const std::string& arg = words[pos++];
            // An argument that cannot be read is refused here, never evaluated as false.
            bool readable = word == "-type"
                                ? arg.size() == 1 && std::string_view("dflps").find(arg[0]) !=
                                                         std::string_view::npos
                            : word == "-size" ? sizeWord(arg)
                            : word == "-perm" ? permWord(arg)
                                              : true;
            if (!readable) return fail("invalid argument '" + arg + "' to '" + word + "'");
            auto n = makeNode(word);
            n->args.push_back(arg);
            // Decoded at parse time because namePattern compares code points, and the pattern is
            // the same for each entry.
            if (word == "-name" || word == "-path") n->pattern = fendral::decodeUtf8(n->args[0]);
            if (word == "-iname") n->pattern = lowered(fendral::decodeUtf8(n->args[0]));
            return n;
        }
        if (word == "-empty" || word == "-false" || word == "-true" || word == "-print" ||
            word == "-prune") {
            if (word == "-print") action = true;
            return makeNode(word);
        }
        if (word == "-exec" || word == "-ok") {
            // Set before the command is read; a command that turns out to be unterminated fails
            // the whole parse anyway.
            action = true;
            std::vector<std::string> cmd;
            for (; pos < words.size(); ++pos) {
                const std::string& c = words[pos];
                if (c == ";") {
                    ++pos;
                    // -ok becomes an ordinary -exec node with ask set, so both share one case in
                    // findEval.
                    auto n = makeNode("-exec");
                    n->args = std::move(cmd);
                    n->ask = word == "-ok";
                    return n;
                }
                // -ok asks for each path, so it has no batch form.
                if (c == "+" && word == "-exec" && !cmd.empty() && cmd.back() == "{}") {
                    ++pos;
                    auto n = makeNode("-exec+");
                    n->args = std::move(cmd);
                    return n;
                }
                cmd.push_back(c);
            }
            // Reached when the words run out before ";" or "{} +".
            return fail("missing argument to '" + word + "'");
        }
        if (word == "-maxdepth" || word == "-mindepth") {
            if (pos >= words.size()) return fail("missing argument to '" + word + "'");
            const std::string& arg = words[pos++];
            long long v = 0;
            if (!depthWord(arg, v)) return fail("invalid argument '" + arg + "' to '" + word + "'");
            (word == "-maxdepth" ? maxDepth : minDepth) = v;
            return makeNode("true");
        }
        return fail("unknown predicate '" + word + "'");
    }
};

// Compares a size in whole units, rounded up: "+n" means more than n units, "-n" fewer, and a bare
// n exactly n. With "1k", sizes 1 to 1024 match, while 1025 is (1025 - 1) / 1024 + 1 = 2 units and
// does not. "-1k" therefore matches only empty files.
bool findSize(std::string_view arg, std::int64_t size) {
    int cmp = 0;
    if (!arg.empty() && (arg[0] == '+' || arg[0] == '-')) {
        cmp = arg[0] == '+' ? 1 : -1;
        arg.remove_prefix(1);
    }
    std::int64_t unit = 512;
    if (!arg.empty() && (arg.back() == 'c' || arg.back() == 'k')) {
        unit = arg.back() == 'c' ? 1 : 1024;
        arg.remove_suffix(1);
    }
    auto v = fendral::parseUint(arg);
    // sizeWord has already refused such numbers while parsing; the check keeps the cast below
    // valid on its own.
    if (!v || *v > std::uint64_t(INT64_MAX)) return false;
    auto n = static_cast<std::int64_t>(*v);
    // Subtracting before the division rounds up without the overflow that adding unit - 1 to a
    // huge size could cause.
    std::int64_t units = size <= 0 ? 0 : (size - 1) / unit + 1;
    return cmp > 0 ? units > n : cmp < 0 ? units < n : units == n;
}

bool octalMode(std::string_view s, std::uint32_t& out) {
    auto v = fendral::parseUint(s, 8);
    if (!v || *v > 0xffffffffu) return false;
    out = static_cast<std::uint32_t>(*v);
    return true;
}

// The share of a command line that a batched command's own words take. The "{}" word is counted
// too, although paths replace it.
size_t lineLength(const argList& words) {
    size_t n = 0;
    for (const auto& w : words) n += commandWordSize(w);
    return n;
}

// The state of one find run, shared by all its operands: buffered output, collected batch paths,
// exit status and the flags by which findEval steers visit. The parser and the tree belong to
// utilFind and must outlive it.
struct findRunState {
    Shell& sh;
    findParser& p;
    findNode* root;
    stdoutBuffer out;
    // Paths collected by "-exec ... {} +" during the walk and run by findExecBatch after it.
    std::vector<std::string> batch;
    int status = 0;
    // Set by -prune during evaluation and read by visit straight after; it concerns the current
    // entry only.
    bool prune = false;
    // Set on an interrupt; each level of the walk then returns without visiting more entries.
    bool stopped = false;
    // Names and types alone are listed while the expression needs no more and the host can list
    // them so.
    bool namer = false;
    // The decoded text of the name being matched, kept so that its storage is reused from entry to
    // entry.
    std::u32string scratch;

    findRunState(Shell& s, findParser& parser, findNode* r) : sh(s), p(parser), root(r), out(s) {
        namer = !needsInfo(r);
    }

    // True when the command ran without error with status 0; the shell's status is kept.
    bool findRun(const argList& words) {
        // "-exec ;" leaves no words; it counts as false and nothing is dispatched.
        if (words.empty()) return false;
        (void)out.flush();
        // dispatch leaves the command's status in the shell. It is read for the result and then
        // put back, so an -exec that fails only makes its term false.
        int saved = sh.status;
        auto r = dispatch(sh, words);
        bool ok = r && sh.status == 0;
        sh.status = saved;
        return ok;
    }

    bool namePattern(const findNode* n, std::string_view text, bool lower) {
        // The pattern was lowered by the parser for -iname, so only the text needs lowering here.
        decodeInto(scratch, text);
        if (lower)
            for (auto& c : scratch) c = fendral::toLower(c);
        return match(n->pattern, scratch);
    }

    // Evaluates the tree for one entry. path is the name as shown and is what patterns, -print and
    // commands see; full is the resolved path used to read the disk. Actions happen during
    // evaluation, so their order and whether they are reached matter.
    bool findEval(findNode* n, const std::string& path, const std::string& full,
                  const fendral::FileInfo& fi) {
        using fendral::FileType;
        switch (n->kind) {
        case findOp::and_:
            // The right side is skipped when the left is false, and actions rely on that. In
            // "-name tmp -prune -o -print", "./tmp" is pruned and not printed, while "./src" fails
            // the name, never reaches -prune and is printed.
            return findEval(n->a.get(), path, full, fi) && findEval(n->b.get(), path, full, fi);
        case findOp::or_:
            return findEval(n->a.get(), path, full, fi) || findEval(n->b.get(), path, full, fi);
        case findOp::not_:
            return !findEval(n->a.get(), path, full, fi);
        case findOp::true_:
            return true;
        case findOp::false_:
            return false;
        case findOp::name:
            return namePattern(n, fendral::BaseName(path), false);
        case findOp::iname:
            return namePattern(n, fendral::BaseName(path), true);
        case findOp::path:
            return namePattern(n, path, false);
        case findOp::type: {
            const std::string& t = n->args[0];
            // Only the type is read, which is filled in even when visit lists names and types
            // alone.
            if (t == "d") return fi.mode.type == FileType::dir;
            if (t == "f") return fi.mode.type == FileType::regular;
            if (t == "l") return fi.mode.type == FileType::symlink;
            if (t == "p") return fi.mode.type == FileType::namedPipe;
            if (t == "s") return fi.mode.type == FileType::socket;
            return false;
        }
        case findOp::size:
            return findSize(n->args[0], fi.size);
        case findOp::perm: {
            std::string_view a = n->args[0];
            bool all = !a.empty() && a[0] == '-';
            // With "-" every given bit must be set and others may be; without it the bits must be
            // equal. Mode 0755 passes "-644", since 0755 & 0644 is 0644, but fails "644".
            if (all) a.remove_prefix(1);
            std::uint32_t m = 0;
            if (!octalMode(a, m)) return false;
            std::uint32_t perm = fi.mode.perm & 0777;
            return all ? (perm & m) == m : perm == m;
        }
        case findOp::newer:
            // lookUpReferences has normally filled ref before the walk; a node it did not reach is
            // looked up here once, and a failed lookup is not repeated.
            if (!n->refLooked) {
                n->refLooked = true;
                if (auto r = sh.host.files->Stat(sh.resolve(n->args[0]))) n->ref = r->modTime;
            }
            // Strictly later: an entry with the same time as the reference is not newer.
            return n->ref && fi.modTime > *n->ref;
        case findOp::empty:
            if (fi.mode.isDir()) {
                auto ents = sh.host.files->ReadDir(full);
                // A folder that cannot be read counts as not empty, without a message from here.
                return ents && ents->empty();
            }
            return fi.mode.isRegular() && fi.size == 0;
        case findOp::print:
            out.write(path);
            out.put('\n');
            return true;
        case findOp::prune:
            // Only sets the flag. visit checks it after the evaluation and then does not list the
            // folder; the term itself is true.
            prune = true;
            return true;
        case findOp::exec: {
            argList words;
            words.reserve(n->args.size());
            for (const auto& w : n->args) {
                std::string r;
                for (size_t i = 0; i < w.size();) {
                    // "{}" is replaced anywhere in a word: with path "./a", "{}.bak" becomes
                    // "./a.bak". The scan runs over w and not over r, so a "{}" inside the path
                    // itself is not expanded again.
                    if (w.compare(i, 2, "{}") == 0) {
                        r += path;
                        i += 2;
                    } else {
                        r += w[i++];
                    }
                }
                words.push_back(std::move(r));
            }
            if (n->ask) {
                (void)out.flush();
                std::string question = "<";
                for (const auto& w : words) question += " " + w;
                // The question shows the expanded command, such as "< rm ./a > ? ". Declining
                // makes the term false, so what is joined to it by "and" is skipped.
                if (!confirm(sh, question + " > ? ")) return false;
            }
            return findRun(words);
        }
        case findOp::execBatch:
            // Only recorded here. The term is true whatever the command later returns, since it
            // runs after the walk.
            batch.push_back(path);
            return true;
        case findOp::unknown:
            break;
        }
        return false;
    }

    // Records an error on one path without ending the walk; the run then finishes with status 1.
    void report(const std::string& path, const fendral::Error& e) {
        (void)out.flush();
        utilError(sh, "find", "'%s': %s", path, errText(e));
        status = 1;
    }

    // Visits path and, for a folder, its entries in name order. path and full (the resolved
    // path) are buffers that the walk extends for each entry; they come back extended.
    void visit(std::string& path, std::string& full, const fendral::FileInfo& fi, long long depth) {
        if (stopped) return;
        if (interrupted(sh)) {
            stopped = true;
            status = 1;
            return;
        }
        // Cleared for each entry, or a -prune on one folder would carry over to its siblings.
        prune = false;
        // Entries above the minimum depth are not evaluated at all, so their actions do not run
        // and -prune cannot stop the descent there.
        if (depth >= p.minDepth) {
            // Without an expression every entry matches, and it is printed by the implied print
            // below.
            bool match = !root || findEval(root, path, full, fi);
            if (match && !p.action) {
                out.write(path);
                out.put('\n');
            }
        }
        // Tested after the evaluation, so a folder is printed before its contents and -prune has
        // had its say.
        if (!fi.mode.isDir() || prune) return;
        // Operands are at depth 0. With "-maxdepth 1" their direct entries are still evaluated,
        // but folders among them are not listed.
        if (p.maxDepth >= 0 && depth >= p.maxDepth) return;
        // The entries' own information is read only when the expression asks for more than
        // their types.
        std::vector<fendral::DirName> names;
        std::vector<fendral::DirEntry> ents;
        if (namer) {
            auto r = sh.host.files->ReadDirNames(full);
            // The host has no such listing: the flag goes off for the rest of the run, and this
            // same folder is read again in full just below.
            if (fendral::cannot(r))
                namer = false;
            else if (!r)
                return report(path, r.error());
            else
                names = std::move(*r);
        }
        // A separate test and not an else, because the branch above may just have cleared the
        // flag.
        if (!namer) {
            auto r = sh.host.files->ReadDir(full);
            if (!r) return report(path, r.error());
            ents = std::move(*r);
        }
        // The slash is added only when missing, so the operand "/" gives "/etc" and "." gives
        // "./a".
        if (!path.empty() && path.back() != '/') path += '/';
        if (full.empty() || full.back() != '/') full += '/';
        // The lengths to cut back to before each entry, since a visit leaves the buffers extended.
        // With path "./" the base is 2: after "./a" comes back as "./a/", resize(2) restores "./"
        // for the next name.
        const size_t pathBase = path.size(), fullBase = full.size();
        auto child = [&](const std::string& name, const fendral::FileInfo& info) {
            path.resize(pathBase);
            path += name;
            full.resize(fullBase);
            full += name;
            visit(path, full, info, depth + 1);
        };
        // Chosen once, before any entry is visited. A deeper folder may clear namer, but this
        // level's entries are already in names and the loop stays with them.
        if (namer) {
            // Only the type is set; the other fields keep their defaults, which is enough because
            // needsInfo found no test that reads them.
            fendral::FileInfo info;
            for (const auto& de : names) {
                if (stopped) return;
                info.mode.type = de.type;
                child(de.name, info);
            }
        } else {
            for (const auto& de : ents) {
                if (stopped) return;
                child(de.name, de.info);
            }
        }
    }

    // The first batched -exec in pre-order: the node, then its a side, then its b side.
    static findNode* batchNode(findNode* n) {
        if (!n) return nullptr;
        if (n->op == "-exec+") return n;
        if (auto* f = batchNode(n->a.get())) return f;
        return batchNode(n->b.get());
    }

    // Runs the batched command over the collected paths, in as many runs as the length limit
    // of a command line needs.
    bool findExecBatch() {
        findNode* n = batchNode(root);
        if (!n) return true;
        size_t fixed = lineLength(n->args);
        bool ok = true;
        size_t i = 0;
        while (i < batch.size()) {
            // The paths of one run are batch[i, j). The first is taken even when it alone exceeds
            // the limit, otherwise the loop would never advance.
            size_t len = fixed, j = i;
            while (j < batch.size() &&
                   (j == i || len + commandWordSize(batch[j]) <= maxCommandLine)) {
                len += commandWordSize(batch[j]);
                ++j;
            }
            argList words;
            for (const auto& w : n->args) {
                if (w == "{}")
                    words.insert(words.end(), batch.begin() + static_cast<std::ptrdiff_t>(i),
                                 batch.begin() + static_cast<std::ptrdiff_t>(j));
                else
                    words.push_back(w);
            }
            // A failed run is remembered, but the remaining paths still get their runs.
            if (!findRun(words)) ok = false;
            i = j;
            if (interrupted(sh)) return false;
        }
        return ok;
    }
};

// Reads the time of each -newer file before the walk: a file that cannot be read is an error of
// the command line, as an unreadable argument is.
std::optional<std::string> lookUpReferences(const Shell& sh, findNode* n) {
    if (!n) return std::nullopt;
    if (n->kind == findOp::newer) {
        // Stat follows a link, so the time is that of the file it points to.
        auto r = sh.host.files->Stat(sh.resolve(n->args[0]));
        if (!r) return "'" + n->args[0] + "': " + errText(r.error());
        // Marks the node as done, so findEval uses the stored time and does not read the file
        // again for each entry.
        n->refLooked = true;
        n->ref = r->modTime;
        return std::nullopt;
    }
    if (auto bad = lookUpReferences(sh, n->a.get())) return bad;
    return lookUpReferences(sh, n->b.get());
}

} // namespace

// Splits the words into paths and expression, parses the expression, reads the -newer times, walks
// each path and finally runs the batch. Errors in the expression or its reference files return 1
// before anything is printed or run.
int utilFind(Shell& sh, const argList& args) {
    size_t i = 1;
    while (i < args.size() && (args[i] == "-H" || args[i] == "-L")) ++i;
    std::vector<std::string> paths;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i];
        // The first word starting with "-", or a "!" or "(", begins the expression; from there on
        // no word is taken as a path.
        if ((!w.empty() && w[0] == '-') || w == "!" || w == "(") break;
        paths.push_back(w);
    }
    if (paths.empty()) paths.push_back(".");
    std::vector<std::string> expr(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    findParser p{expr, 0, -1, 0, false, {}};
    nodePtr root;
    if (!expr.empty()) {
        root = p.parseOr();
        // parseOr can succeed and still stop early, at a ")" without its "(" or at an empty word;
        // what is left over is an error.
        if (p.err.empty() && p.pos < expr.size())
            p.err = "paths must precede expression: '" + expr[p.pos] + "'";
        if (!p.err.empty()) {
            utilError(sh, "find", "%s", p.err);
            return 1;
        }
    }
    // Must come before lookUpReferences, which uses the file service without checking it.
    if (!sh.host.files) return 1;
    if (auto bad = lookUpReferences(sh, root.get())) {
        utilError(sh, "find", "%s", *bad);
        return 1;
    }
    findRunState run(sh, p, root.get());
    for (const auto& path : paths) {
        if (run.stopped) break;
        std::string full = sh.resolve(path);
        // Lstat does not follow a link, so an operand that is a link is tested as a link and not
        // descended into.
        auto fi = sh.host.files->Lstat(full);
        if (!fi) {
            run.report(path, fi.error());
            continue;
        }
        // A copy, because visit extends the buffer it is given.
        std::string shown = path;
        run.visit(shown, full, *fi, 0);
    }
    // A failed batch run sets the exit status, unlike a failed "-exec ... ;", which is only a
    // false term. After an interrupt the collected paths are dropped.
    if (!run.batch.empty() && !run.stopped && !run.findExecBatch()) run.status = 1;
    return run.status;
}

} // namespace ombrel
