#include "ombrel/exec.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "libfendral/numparse.hpp"
#include "libfendral/osprocs.hpp"
#include "libfendral/split.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/groups.hpp"
#include "ombrel/lexer.hpp"
#include "ombrel/output.hpp"
#include "ombrel/parser.hpp"
#include "ombrel/pattern.hpp"
#include "ombrel/pipe.hpp"
#include "ombrel/pipejob.hpp"
#include "ombrel/redir.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::Result;
using fendral::Status;

namespace {

// Nesting of function calls and of . and eval texts on this thread; the stack is per thread.
thread_local int callDepth = 0;

struct depthGuard {
    depthGuard() { ++callDepth; }
    ~depthGuard() { --callDepth; }
    depthGuard(const depthGuard&) = delete;
    depthGuard& operator=(const depthGuard&) = delete;
};

Status tooDeep(Shell& sh, std::string_view what) {
    sh.errorf("%s: nested too deeply (more than %d calls)", what, maxCallDepth);
    sh.status = 2;
    return fendral::fail(fatalError(2));
}

} // namespace

aliasLookup aliasesOf(Shell& sh) {
    return [&sh](const std::string& name) -> std::optional<std::string> {
        auto it = sh.aliases->find(name);
        if (it == sh.aliases->end()) return std::nullopt;
        return it->second;
    };
}

int statusOfWrapped(const Error& e, ctl kind) {
    for (const Error* p = &e; p; p = p->cause())
        if (ctlOf(*p) == kind) return p->status;
    return e.status;
}

// ---- Running text ----

namespace {

Result<int> runAll(Shell& sh, lexer& lx) {
    parser p{&lx, std::nullopt, 0, aliasesOf(sh)};
    for (;;) {
        auto cmd = p.completeCommand();
        if (!cmd) {
            // An interactive shell keeps going after a syntax error: its caller gets the error.
            auto [e, written] = reportParseError(sh, lx, cmd.error());
            if (written && !sh.Interactive) return finish(sh, 2);
            return fendral::fail(e);
        }
        if (!*cmd) break;
        if (sh.opts.noexec) continue;
        Status st = runList(sh, **cmd);
        if (st) continue;
        const Error& e = st.error();
        if (isCtl(e, ctl::exit)) {
            return finish(sh, statusOfWrapped(e, ctl::exit));
        }
        if (isCtl(e, ctl::fatal)) {
            if (!sh.Interactive)
                return finish(sh, interrupted(sh) ? 130 : statusOfWrapped(e, ctl::fatal));
            continue;
        }
        if (isReturnOrLoop(e)) continue;
        if (ctlOf(e) == ctl::interrupt) return finish(sh, 130);
        return fendral::fail(e);
    }
    // An interrupt during the last command is the shell's end as much as one before it: the
    // status of what it cut short is no answer.
    return finish(sh, interrupted(sh) ? 130 : sh.status);
}

} // namespace

Result<int> Run(Shell& sh, std::string_view text) {
    lexer lx = newLexer(text);
    return runAll(sh, lx);
}

Result<int> Run(Shell& sh, std::shared_ptr<const std::string> text) {
    std::string_view view = *text;
    lexer lx = newLexer(view, std::move(text));
    return runAll(sh, lx);
}

Status runString(Shell& sh, std::string_view text, std::string_view name, std::int64_t firstLine) {
    if (callDepth >= maxCallDepth) return tooDeep(sh, name.empty() ? "." : name);
    depthGuard guard;
    lexer lx = newLexer(text);
    lx.line = firstLine;
    parser p{&lx, std::nullopt, 0, aliasesOf(sh)};
    for (;;) {
        auto cmd = p.completeCommand();
        if (!cmd) {
            auto [e, written] = reportParseError(sh, lx, cmd.error(), name);
            if (!written) return fendral::fail(e);
            return fendral::fail(fatalError(2));
        }
        if (!*cmd) return {};
        Status st = runList(sh, **cmd);
        if (!st) return st;
    }
}

parseFailure reportParseError(Shell& sh, const lexer& lx, const Error& err, std::string_view name) {
    Error e = parseError(lx, err);
    auto se = SyntaxError::from(e);
    if (!se) return {std::move(e), false};
    if (!name.empty()) {
        sh.writeErr(formatf("%s: %d: %s: Syntax error: %s\n", sh.arg0, sh.lineno, name, se->Msg));
    } else {
        sh.writeErr(sh.arg0 + ": " + se->Error() + "\n");
    }
    sh.status = 2;
    return {std::move(e), true};
}

int finish(Shell& sh, int status) {
    sh.status = status;
    auto it = sh.traps->find("EXIT");
    if (it != sh.traps->end()) {
        std::string action = it->second;
        sh.traps.mut().erase("EXIT");
        if (!action.empty()) {
            // The clean-up runs to its end after the interrupt that ended the run; a second
            // interrupt ends it. The scope stays interrupted for whoever shares it (a subshell's
            // parent).
            bool was = sh.run && sh.run->interrupted.exchange(false);
            sh.inTrap = true;
            sh.trapStatus = status;
            Status st = runString(sh, action, "");
            sh.inTrap = false;
            // An exit in the action ends the shell with its own status.
            if (!st && isCtl(st.error(), ctl::exit)) {
                status = statusOfWrapped(st.error(), ctl::exit);
                sh.status = status;
            }
            if (was) sh.run->interrupted.store(true);
        }
    }
    return status;
}

// ---- Lists and compound commands ----

Status checkInterrupt(const Shell& sh) {
    if (interrupted(sh)) return fendral::fail(interruptError());
    if (outputBroken(sh)) return fendral::fail(errBrokenPipe());
    return {};
}

Status runList(Shell& sh, const list& l) {
    for (const listItem& item : l.items) {
        if (auto st = checkInterrupt(sh); !st) return st;
        if (item.async) {
            if (auto st = background(sh, item); !st) return st;
            continue;
        }
        if (auto st = runAndOr(sh, *item.andOr); !st) return st;
    }
    return {};
}

Status runAndOr(Shell& sh, const andOr& ao) {
    if (auto st = runPipelineE(sh, *ao.first, !ao.rest.empty()); !st) return st;
    for (size_t i = 0; i < ao.rest.size(); ++i) {
        const andOrPart& part = ao.rest[i];
        if ((sh.status == 0) != part.and_) continue;
        // A part cut short by an interrupt must not pass for a failure that || answers.
        if (auto st = checkInterrupt(sh); !st) return st;
        if (auto st = runPipelineE(sh, *part.pipe, i + 1 < ao.rest.size()); !st) return st;
    }
    return {};
}

namespace {

bool errexitApplies(const Shell& sh) {
    return sh.opts.errexit && sh.errexitIgnored == 0;
}

// A compound command other than a subshell: its status is that of a command inside it.
bool passesStatus(const pipeline& p) {
    if (p.cmds.size() != 1 || p.cmds[0]->kind != cmdKind::compound) return false;
    return p.cmds[0]->as<compound>()->body->kind != bodyKind::subshell;
}

} // namespace

Status runPipelineE(Shell& sh, const pipeline& p, bool notLast) {
    bool off = notLast || p.bang;
    if (off) ++sh.errexitIgnored;
    sh.ignoredFailure = false;
    Status st = runPipeline(sh, p);
    if (off) --sh.errexitIgnored;
    if (!st) return st;
    if (off || sh.errexitIgnored > 0) {
        sh.ignoredFailure = sh.status != 0;
        return {};
    }
    if (sh.ignoredFailure && passesStatus(p)) return {};
    sh.ignoredFailure = false;
    if (sh.opts.errexit && sh.status != 0) return fendral::fail(exitError(sh.status));
    return {};
}

Status runPipeline(Shell& sh, const pipeline& p) {
    sh.lineno = p.line;
    if (p.cmds.size() == 1) {
        if (auto st = runCommand(sh, *p.cmds[0]); !st) return st;
    } else {
        // An interactive shell on a host with a stage runner runs the stages as processes.
        fendral::StageRunner* sr = stageRunnerFor(sh, p);
        if (!sr || !runPipeProcs(sh, *sr, p))
            if (auto st = runPipe(sh, p.cmds); !st) return st;
    }
    if (p.bang) sh.status = sh.status == 0 ? 1 : 0;
    return {};
}

Status runCommand(Shell& sh, const command& c) {
    switch (c.kind) {
    case cmdKind::simple:
        return runSimple(sh, *c.as<simpleCmd>());
    case cmdKind::compound: {
        const compound& cc = *c.as<compound>();
        auto undo = redirect(sh, cc.redirs);
        if (!undo) {
            if (isCtl(undo.error(), ctl::fatal)) return fendral::fail(undo.error());
            sh.status = 2;
            return {};
        }
        Status st = runCompound(sh, *cc.body);
        undo->undo(sh);
        return st;
    }
    case cmdKind::funcDef: {
        const funcDef& fd = *c.as<funcDef>();
        std::string name(fd.name);
        sh.funcs.mut()[name] = keepTree(fd.body, fd.tree);
        sh.funcSrc.mut()[name] = fd.src;
        sh.status = 0;
        return {};
    }
    }
    return {};
}

namespace {

// Runs a list with errexit ignored: whether it succeeded.
Result<bool> condition(Shell& sh, const list& l) {
    ++sh.errexitIgnored;
    Status st = runList(sh, l);
    --sh.errexitIgnored;
    if (!st) return fendral::fail(st.error());
    return sh.status == 0;
}

// Whether the loop must stop after a body or condition that ended with st: a break or continue
// acts on this loop, one that leaves more levels goes on to the enclosing loop.
Result<bool> loopStop(const Status& st) {
    if (st) return false;
    const Error& e = st.error();
    if (isLoop(ctlOf(e))) {
        if (e.status < 2) return ctlOf(e) == ctl::breakLoop;
        return fendral::fail(loopError(e.status - 1, ctlOf(e) == ctl::continueLoop));
    }
    return fendral::fail(e);
}

Result<bool> loopBody(Shell& sh, const list& l) {
    return loopStop(runList(sh, l));
}

struct loopDepthGuard {
    Shell& sh;
    explicit loopDepthGuard(Shell& s) : sh(s) { ++sh.loopDepth; }
    ~loopDepthGuard() { --sh.loopDepth; }
    loopDepthGuard(const loopDepthGuard&) = delete;
    loopDepthGuard& operator=(const loopDepthGuard&) = delete;
};

Status runIf(Shell& sh, const ifClause& c) {
    auto ok = condition(sh, *c.cond);
    if (!ok) return fendral::fail(ok.error());
    if (*ok) return runList(sh, *c.then);
    for (const elifPart& e : c.elifs) {
        ok = condition(sh, *e.cond);
        if (!ok) return fendral::fail(ok.error());
        if (*ok) return runList(sh, *e.then);
    }
    if (c.els) return runList(sh, *c.els);
    sh.status = 0;
    return {};
}

Status runLoop(Shell& sh, const loopClause& c) {
    loopDepthGuard g(sh);
    int last = 0;
    for (;;) {
        auto ok = condition(sh, *c.cond);
        if (!ok) {
            // A break or continue in the condition belongs to this loop, as in its body.
            auto stop = loopStop(fendral::fail(ok.error()));
            if (!stop) return fendral::fail(stop.error());
            if (*stop) return {};
            if (auto st = checkInterrupt(sh); !st) return st;
            continue;
        }
        if (*ok == c.until) {
            sh.status = last;
            return {};
        }
        auto stop = loopBody(sh, *c.body);
        if (!stop) return fendral::fail(stop.error());
        last = sh.status;
        if (*stop) return {};
        if (auto st = checkInterrupt(sh); !st) return st;
    }
}

Status runFor(Shell& sh, const forClause& c) {
    std::vector<std::string> values;
    if (c.inGiven) {
        auto w = sh.expandWords(c.words);
        if (!w) return fendral::fail(w.error());
        values = std::move(*w);
    } else {
        values = sh.args.vector();
    }
    loopDepthGuard g(sh);
    sh.status = 0;
    for (std::string& v : values) {
        if (auto st = sh.setVar(std::string(c.name), std::move(v)); !st) return st;
        auto stop = loopBody(sh, *c.body);
        if (!stop) return fendral::fail(stop.error());
        if (*stop) break;
    }
    return {};
}

// Whether the pattern word matches text. An unquoted literal, the usual pattern, is its own
// pattern: nothing to expand, nothing to copy.
Result<bool> patternMatches(Shell& sh, const word& pat, std::string_view text) {
    if (pat.parts.size() == 1 && pat.parts[0]->kind == partKind::lit) {
        const litPart& lp = *pat.parts[0]->as<litPart>();
        if (!lp.quoted && !lp.text.starts_with('~')) return matchPattern(lp.text, text);
    }
    auto pt = sh.expandPattern(&pat);
    if (!pt) return fendral::fail(pt.error());
    return matchPattern(*pt, text);
}

Status runCase(Shell& sh, const caseClause& c) {
    auto w = sh.expandString(c.word.get());
    if (!w) return fendral::fail(w.error());
    sh.status = 0;
    for (size_t i = 0; i < c.items.size(); ++i) {
        for (const wordRef& pat : c.items[i].patterns) {
            auto m = patternMatches(sh, *pat, *w);
            if (!m) return fendral::fail(m.error());
            if (!*m) continue;
            for (size_t j = i; j < c.items.size(); ++j) {
                if (auto st = runList(sh, *c.items[j].body); !st) return st;
                if (!c.items[j].fall) break;
            }
            return {};
        }
    }
    return {};
}

Status runSubshell(Shell& sh, const list& body) {
    auto copy = sh.copyShell();
    Status st = runList(*copy, body);
    int status = statusOf(*copy, st);
    if (!st) {
        if (!unwinds(ctlOf(st.error()))) return st;
    }
    sh.status = finish(*copy, status);
    if (errexitApplies(sh) && sh.status != 0) return fendral::fail(exitError(sh.status));
    return {};
}

} // namespace

Status runCompound(Shell& sh, const compoundBody& body) {
    switch (body.kind) {
    case bodyKind::braceGroup:
        return runList(sh, *body.as<braceGroup>()->body);
    case bodyKind::subshell:
        return runSubshell(sh, *body.as<subshell>()->body);
    case bodyKind::ifClause:
        return runIf(sh, *body.as<ifClause>());
    case bodyKind::loopClause:
        return runLoop(sh, *body.as<loopClause>());
    case bodyKind::forClause:
        return runFor(sh, *body.as<forClause>());
    case bodyKind::caseClause:
        return runCase(sh, *body.as<caseClause>());
    }
    return {};
}

// ---- Simple commands ----

namespace {

void trace(Shell& sh, const treeVec<assign>& assigns, const std::vector<std::string>& values,
           const argList& words) {
    std::string line = sh.Var("PS4").value_or("");
    bool first = true;
    auto add = [&](std::string_view s) {
        if (!first) line += ' ';
        first = false;
        line += s;
    };
    for (size_t i = 0; i < assigns.size(); ++i) add(std::string(assigns[i].name) + "=" + values[i]);
    for (const std::string& w : words) add(w);
    line += '\n';
    sh.writeErr(line);
}

bool substInParts(const partList& parts);

bool substInWord(const word* w) {
    return w && substInParts(w->parts);
}

bool substInParts(const partList& parts) {
    for (const partRef& p : parts) {
        switch (p->kind) {
        case partKind::cmd:
            return true;
        case partKind::dq:
            if (substInParts(p->as<dqPart>()->parts)) return true;
            break;
        case partKind::param:
            if (substInWord(p->as<paramPart>()->arg.get())) return true;
            break;
        default:
            break;
        }
    }
    return false;
}

// Puts prefix assignments back after a function or built-in call.
struct savedVar {
    std::string name;
    variable v;
    bool exists;
};

template <class F>
Status withAssigns(Shell& sh, const treeVec<assign>& assigns,
                   const std::vector<std::string>& values, F&& op) {
    if (assigns.empty()) return op();
    std::vector<savedVar> saved;
    saved.reserve(assigns.size());
    auto restore = [&] {
        Shell::varTable& vars = sh.vars.mut();
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->exists)
                vars[it->name] = std::move(it->v);
            else
                vars.erase(it->name);
        }
        sh.exportsChanged();
    };
    for (size_t i = 0; i < assigns.size(); ++i) {
        const std::string name(assigns[i].name);
        auto it = sh.vars->find(name);
        bool exists = it != sh.vars->end();
        saved.push_back({name, exists ? it->second : variable{}, exists});
        if (auto st = sh.setVar(name, values[i]); !st) {
            saved.pop_back();
            // Assignments made before the failing one stay.
            return st;
        }
        sh.vars.mut()[name].exported = true;
        sh.exportsChanged();
    }
    Status st = op();
    restore();
    return st;
}

// The paths that never assign the prefixes to the shell's variables (programs, command -p) still
// refuse a read-only one, as setVar does on the others.
Status checkPrefixes(const Shell& sh, const treeVec<assign>& assigns) {
    for (const assign& a : assigns)
        if (auto st = sh.assignable(a.name); !st) return st;
    return {};
}

// Applies redirections for a command that cannot end the shell through them: a failure gives
// status 2 and no error; an expansion error is still passed up.
template <class F> Status withRedirs(Shell& sh, const treeVec<redirRef>& redirs, F&& body) {
    if (redirs.empty()) return body();
    auto undo = redirect(sh, redirs);
    if (!undo) {
        if (isCtl(undo.error(), ctl::fatal)) return fendral::fail(undo.error());
        sh.status = 2;
        return {};
    }
    Status st = body();
    undo->undo(sh);
    return st;
}

// A program with its prefix assignments in its environment and the command's redirections.
Status runProgramWith(Shell& sh, const argList& words, const treeVec<assign>& assigns,
                      const std::vector<std::string>& values, const treeVec<redirRef>& redirs) {
    if (auto st = checkPrefixes(sh, assigns); !st) return st;
    return withRedirs(sh, redirs, [&]() -> Status {
        std::map<std::string, std::string> extra;
        for (size_t i = 0; i < assigns.size(); ++i) extra[std::string(assigns[i].name)] = values[i];
        sh.status = runProgram(sh, words, assigns.empty() ? nullptr : &extra);
        return {};
    });
}

} // namespace

bool commandSubstIn(const simpleCmd& cmd) {
    for (const assign& a : cmd.assigns)
        if (substInWord(a.value.get())) return true;
    for (const redirRef& r : cmd.redirs)
        if (substInWord(r->target.get())) return true;
    for (const wordRef& w : cmd.words)
        if (substInWord(w.get())) return true;
    return false;
}

namespace {

// A background job's last stage that runs no program tells so.
void announceNone(Shell& sh) {
    if (auto a = std::exchange(sh.announce, nullptr)) a->settle(0);
}

} // namespace

Status runSimple(Shell& sh, const simpleCmd& cmd) {
    struct announceGuard {
        Shell& sh;
        ~announceGuard() { announceNone(sh); }
    } told{sh};
    // A substitution may take its time; $! does not wait for it.
    if (sh.announce && commandSubstIn(cmd)) announceNone(sh);
    sh.lineno = cmd.line;
    const std::uint64_t substBefore = sh.substRuns;
    auto words = sh.expandWords(cmd.words);
    if (!words) return fendral::fail(words.error());
    std::vector<std::string> values;
    // Assignments alone, untraced, need no values afterwards: each goes straight to its variable.
    const bool keep = !words->empty() || sh.opts.xtrace;
    if (keep) values.reserve(cmd.assigns.size());
    for (const assign& a : cmd.assigns) {
        auto v = sh.expandAssign(a.value.get());
        if (!v) return fendral::fail(v.error());
        if (!keep) {
            if (auto st = sh.setVar(a.name, std::move(*v)); !st) return st;
            continue;
        }
        if (words->empty())
            if (auto st = sh.setVar(a.name, *v); !st) return st;
        values.push_back(std::move(*v));
    }
    if (sh.opts.xtrace) trace(sh, cmd.assigns, values, *words);
    if (!words->empty()) return dispatch(sh, *words, cmd.assigns, values, false, cmd.redirs);
    if (cmd.redirs.empty()) {
        if (sh.substRuns == substBefore) sh.status = 0;
        return {};
    }
    auto undo = redirect(sh, cmd.redirs);
    if (!undo) {
        if (isCtl(undo.error(), ctl::fatal)) return fendral::fail(undo.error());
        sh.status = 2;
        return {};
    }
    undo->undo(sh);
    if (sh.substRuns == substBefore) sh.status = 0;
    return {};
}

Status dispatch(Shell& sh, const argList& words) {
    static const treeVec<assign> noAssigns;
    static const std::vector<std::string> noValues;
    static const treeVec<redirRef> noRedirs;
    return dispatch(sh, words, noAssigns, noValues, false, noRedirs);
}

Status dispatch(Shell& sh, const argList& words, const treeVec<assign>& assigns,
                const std::vector<std::string>& values, bool noFuncs,
                const treeVec<redirRef>& redirs) {
    const std::string& name = words[0];
    const std::string_view nm = name; // compared with literals in place, without strlen
    // A name with a slash is no built-in and no function: it names the program's file.
    if (name.find('/') != std::string::npos)
        return runProgramWith(sh, words, assigns, values, redirs);

    if (nm == "command") {
        size_t i = 1;
        bool p = false;
        while (i < words.size() && words[i] == "-p") p = true, ++i;
        if (i < words.size() && words[i] == "--") ++i;
        if (i < words.size()) {
            argList inner(words.begin() + static_cast<long>(i), words.end());
            const std::string& iname = inner[0];
            if (p && sh.host.processes && isSystemUtility(iname)) {
                if (auto st = checkPrefixes(sh, assigns); !st) return st;
                return withRedirs(sh, redirs, [&]() -> Status {
                    // The default path is searched whatever PATH holds, read-only or not, and
                    // the shell's own PATH is never touched. The program sees that path when
                    // PATH is exported, and the prefix assignments as any program does.
                    const std::vector<std::string> systemDirs = {sh.resolve("/usr/bin"),
                                                                 sh.resolve("/bin")};
                    std::map<std::string, std::string> extra;
                    auto pv = sh.vars->find("PATH");
                    if (pv != sh.vars->end() && pv->second.set &&
                        (pv->second.exported || sh.opts.allexport))
                        extra["PATH"] = "/usr/bin:/bin";
                    for (size_t k = 0; k < assigns.size(); ++k)
                        extra[std::string(assigns[k].name)] = values[k];
                    sh.status = runProgram(sh, inner, &extra, &systemDirs);
                    return {};
                });
            }
            if (iname.empty() || iname[0] != '-') {
                if (specialBuiltins().find(iname)) {
                    bool saved = sh.Interactive;
                    sh.Interactive = true;
                    Status st = dispatch(sh, inner, assigns, values, true, redirs);
                    sh.Interactive = saved;
                    return st;
                }
                return dispatch(sh, inner, assigns, values, true, redirs);
            }
        }
    }

    if (specialFunc sf = specialBuiltins().find(name)) {
        announceNone(sh);
        for (size_t i = 0; i < assigns.size(); ++i)
            if (auto st = sh.setVar(std::string(assigns[i].name), values[i]); !st) return st;
        auto undo = redirect(sh, redirs);
        if (!undo) {
            if (isCtl(undo.error(), ctl::fatal)) return fendral::fail(undo.error());
            sh.status = 2;
            if (!sh.Interactive) return fendral::fail(fatalError(2));
            return {};
        }
        if (words.size() == 1 && nm == "exec") {
            sh.status = 0;
            return {};
        }
        Status st;
        if (nm == ":") {
            st = sf(sh, words); // writes nothing, so there is no output to watch
        } else {
            outputGuard out(sh);
            st = sf(sh, words);
            if (st) sh.status = out.status(name, sh.status);
        }
        undo->undo(sh);
        return st;
    }

    if (!noFuncs) {
        auto it = sh.funcs->find(name);
        if (it != sh.funcs->end()) {
            announceNone(sh);
            std::shared_ptr<const compound> body = it->second; // the table may change meanwhile
            return withAssigns(sh, assigns, values, [&] {
                return withRedirs(sh, redirs, [&] { return callFunc(sh, *body, words); });
            });
        }
    }

    if (const commandRow<builtinFunc>* row = builtinRowFor(sh, name)) {
        announceNone(sh);
        // Only a read-only prefix assignment gives an error here; the built-in's own outcome is
        // its status.
        return withAssigns(sh, assigns, values, [&] {
            return withRedirs(sh, redirs, [&]() -> Status {
                if (row->silent) {
                    sh.status = row->entry(sh, words);
                } else {
                    outputGuard out(sh);
                    int st = row->entry(sh, words);
                    sh.status = out.status(name, st, row->failStatus);
                }
                // Whatever a utility made of an input that an interrupt cut short, it did not
                // finish its work.
                if (interrupted(sh)) sh.status = 130;
                return {};
            });
        });
    }

    return runProgramWith(sh, words, assigns, values, redirs);
}

Status callFunc(Shell& sh, const compound& body, const argList& words) {
    if (callDepth >= maxCallDepth) return tooDeep(sh, words[0]);
    depthGuard guard;
    paramList savedArgs(words.begin() + 1, words.end());
    std::swap(savedArgs, sh.args);
    int savedLoop = sh.loopDepth;
    ++sh.funcDepth;
    sh.loopDepth = 0;
    Status st = runCommand(sh, body);
    sh.args = std::move(savedArgs);
    sh.loopDepth = savedLoop;
    --sh.funcDepth;
    if (!st && ctlOf(st.error()) == ctl::return_) {
        sh.status = st.error().status;
        return {};
    }
    return st;
}

// ---- External programs ----

namespace {

// A process that can be stopped and continued is another kind of process (a job at the terminal).
template <class T, class P> std::shared_ptr<T> offers(const std::shared_ptr<P>& p) {
    return std::dynamic_pointer_cast<T>(p);
}

// How a text file that the platform refused as a program is run: the program, the words before
// the file's own name, and whether the program is this shell.
struct scriptRunner {
    std::string path;
    std::vector<std::string> words;
    bool self = false;
};

bool isShellName(std::string_view name) {
    return name == "sh" || name == "ombrel" || name == "ombrel.exe";
}

// The runner of the script at path, from its "#!" line: none or a shell names this shell (a new
// process of it, given the line's options); another interpreter is the file the line names where it
// exists, else the program of that name on PATH, given the line's one argument. Absent when path is
// no text file (a NUL byte in its first block); an error names an interpreter that is nowhere.
Result<std::optional<scriptRunner>> runnerFor(Shell& sh, const std::string& path) {
    std::optional<scriptRunner> none;
    if (sh.host.Self.empty() || !sh.host.files) return none;
    auto f = sh.host.files->OpenFile(path, fendral::open::rdonly, 0);
    if (!f) return none;
    std::string head(4096, '\0');
    size_t got = 0;
    while (got < head.size()) {
        auto n = (*f)->Read(std::span<char>(head.data() + got, head.size() - got));
        if (!n || *n == 0) break;
        got += *n;
    }
    (void)(*f)->Close();
    head.resize(got);
    if (head.find('\0') != std::string::npos) return none;
    scriptRunner self{sh.host.Self, {sh.host.Self}, true};
    if (!head.starts_with("#!")) return self;
    std::string_view line = std::string_view(head).substr(2);
    line = fendral::trimSpace(line.substr(0, line.find('\n')));
    size_t end = line.find_first_of(" \t");
    std::string interp(line.substr(0, end));
    std::string_view arg = end == line.npos ? "" : fendral::trimSpace(line.substr(end));
    std::vector<std::string> extra;
    if (fendral::BaseName(interp) == "env" && !arg.empty()) {
        // env NAME ARGS: the program of that name on PATH.
        for (std::string_view w : fendral::splitAt(arg, ' '))
            if (!w.empty()) extra.emplace_back(w);
        interp = extra.front();
        extra.erase(extra.begin());
    } else if (!arg.empty()) {
        extra.emplace_back(arg);
    }
    if (interp.empty() || isShellName(fendral::BaseName(interp))) {
        // The line's options (#!/bin/sh -e) hold for this shell too.
        self.words.insert(self.words.end(), extra.begin(), extra.end());
        return self;
    }
    std::string found;
    if (interp.find('/') != std::string::npos) {
        std::string p = sh.resolve(fendral::ShellPath(interp));
        auto info = sh.host.files->Stat(p);
        if (info && !info->IsDir()) found = p;
    }
    if (found.empty())
        if (auto onPath = lookPath(sh, std::string(fendral::BaseName(interp)), pathDirs(sh)))
            found = *onPath;
    if (found.empty()) return fendral::fail(Errc::notExist, interp + ": not found");
    scriptRunner r{found, {found}, false};
    r.words.insert(r.words.end(), extra.begin(), extra.end());
    return std::optional<scriptRunner>(std::move(r));
}

} // namespace

void takeTerminal(Shell& sh) {
    if (!sh.term || !sh.host.processes) return;
    sh.host.processes->TakeTerminal();
}

namespace {

// Starts cmd, in the group of the pipeline the shell runs in when there is one.
Result<std::shared_ptr<fendral::Process>> startIn(Shell& sh, fendral::Cmd& cmd) {
    if (!sh.pgroup) return sh.host.processes->Start(cmd);
    std::lock_guard lock(sh.pgroup->mu);
    cmd.Group = sh.pgroup->first;
    auto r = sh.host.processes->Start(cmd);
    if (r && !sh.pgroup->first) sh.pgroup->first = *r;
    return r;
}

[[gnu::cold, gnu::noinline]] int notFound(Shell& sh, const std::string& name) {
    sh.errorf("%s: not found", name);
    return 127;
}

// After a failed start: the status to give, or 0 when a runner of the script the file is has
// started in its place (started then holds it).
[[gnu::cold, gnu::noinline]] int startFailed(Shell& sh, fendral::Cmd& cmd, const argList& words,
                                             Result<std::shared_ptr<fendral::Process>>& started) {
    const std::string& name = words[0];
    const std::string path = cmd.Path;
    // A path is asked about only when it could not be started: one that is not there, or a
    // folder, says so rather than how the start failed.
    if (name.find('/') != std::string::npos) {
        auto info = sh.host.files->Stat(path);
        if (!info) return notFound(sh, name);
        if (info->IsDir()) {
            sh.errorf("%s: Permission denied", name);
            return 126;
        }
    }
    if (fendral::NotAProgram(started.error())) {
        // A text file is a script: run by a new shell process, or by the interpreter its "#!"
        // line names, on the same descriptors.
        auto runner = runnerFor(sh, path);
        if (!runner) {
            sh.errorf("%s: %v", name, runner.error());
            return 127;
        }
        if (*runner) {
            std::string file = name.find('/') == std::string::npos ? path : name;
            cmd.Path = (*runner)->path;
            cmd.Args = std::move((*runner)->words);
            if ((*runner)->self && file.starts_with("-")) cmd.Args.push_back("--");
            cmd.Args.push_back(file);
            cmd.Args.insert(cmd.Args.end(), words.begin() + 1, words.end());
            started = startIn(sh, cmd);
            if (started) return 0;
        }
    }
    if (started.error().is(Errc::permission))
        sh.errorf("%s: Permission denied", name);
    else
        sh.errorf("%s: %v", name, started.error());
    return 126;
}

// The wait for a program whose stop is looked for: at the terminal, or the program of a
// background job that tells its stops.
[[gnu::noinline]] Result<int> waitOrStop(Shell& sh, const std::shared_ptr<fendral::Process>& proc,
                                         const fendral::Cmd& cmd, const argList& words,
                                         const std::shared_ptr<jobPid>& job, bool jobStops) {
    // The cross-cast only where a stop is looked for.
    std::shared_ptr<fendral::StoppableProcess> stoppable = offers<fendral::StoppableProcess>(proc);
    if (!stoppable) return proc->Wait();
    for (;;) {
        auto r = stoppable->WaitOrStop();
        if (!r) return fendral::fail(r.error());
        if (!r->stopped) return r->status;
        if (jobStops) {
            job->stopped(r->status);
            continue;
        }
        if (cmd.OwnGroup) {
            // A job of its own that stopped becomes a stopped job.
            std::string text;
            for (size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + words[i];
            stopJob(sh, stoppable, std::move(text), r->status);
            return r->status;
        }
        (void)stoppable->Continue(true);
    }
}

// What a program's end tells beyond its status: an interrupt's notice awaited, a signal that
// ended it.
[[gnu::noinline]] void afterEnd(Shell& sh, fendral::Process& proc, const std::string& name,
                                std::uint64_t noticesBefore) {
    // Where the program's end says that an interrupt may have reached the shell too, its notice
    // is awaited, so that it interrupts the rest of this line and not a command run after it;
    // without a notice the end is only the program's status (130), as for a program that was
    // sent the interrupt alone or exited with Windows' Ctrl+C code itself.
    if (auto due = proc.InterruptNoticeDue(); due.count() > 0)
        sh.run->awaitNotice(noticesBefore, due);
    std::string note = proc.EndNote();
    if (!note.empty()) sh.errorf("%s: %s", name, note);
}

// The thread's start record, kept between the starts of runProgram so that its strings and
// vectors keep their room; a start that finds it taken (one inside another) makes its own.
thread_local std::unique_ptr<fendral::Cmd> spareCmd;

// The start record of one runProgram: given back without the streams, the environment and the
// group it held, so that nothing of a start outlives it, nor a long argument list.
class startRecord {
  public:
    startRecord() : cmd_(std::move(spareCmd)) {
        if (!cmd_) cmd_ = std::make_unique<fendral::Cmd>();
    }
    ~startRecord() {
        fendral::Cmd& c = *cmd_;
        c.Env.reset();
        c.Stdin.reset();
        c.Stdout.reset();
        c.Stderr.reset();
        c.Fds.clear();
        c.Group.reset();
        constexpr size_t keep = 4096;
        if (c.Args.size() > 64) c.Args = {};
        for (std::string& a : c.Args)
            if (a.capacity() > keep) a = std::string();
        if (c.Path.capacity() > keep) c.Path = std::string();
        if (c.Dir.capacity() > keep) c.Dir = std::string();
        if (!spareCmd) spareCmd = std::move(cmd_);
    }
    startRecord(const startRecord&) = delete;
    startRecord& operator=(const startRecord&) = delete;
    fendral::Cmd& operator*() { return *cmd_; }

  private:
    std::unique_ptr<fendral::Cmd> cmd_;
};

} // namespace

int runProgram(Shell& sh, const argList& words, const std::map<std::string, std::string>* extra,
               const std::vector<std::string>* dirs, bool replacing) {
    const std::string& name = words[0];
    if (!sh.host.processes) return notFound(sh, name);
    startRecord record;
    fendral::Cmd& cmd = *record;
    if (name.find('/') == std::string::npos) {
        auto found = lookPath(sh, name, dirs ? *dirs : pathDirs(sh));
        if (!found || found->empty()) return notFound(sh, name);
        cmd.Path = std::move(*found);
    } else {
        if (!sh.host.files) return notFound(sh, name);
        sh.resolveInto(cmd.Path, name);
    }
    static const std::map<std::string, std::string> noExtra;
    cmd.Args = words;
    cmd.Dir = sh.dir;
    cmd.Env = sh.exported(extra ? *extra : noExtra);
    cmd.Stdin = sh.programStdin();
    cmd.Stdout = sh.programOutput(1);
    cmd.Stderr = sh.programOutput(2);
    sh.programFds(cmd.Fds);
    cmd.Foreground = sh.term != nullptr;
    // A program of the shell itself, not of a pipeline or a copy, is a job at the terminal that
    // can be stopped and filed; the others share the shell's group, beside stages of the shell
    // that may read the terminal too.
    cmd.OwnGroup = !replacing && (cmd.Foreground ? !sh.pgroup && !sh.subshell : sh.programsApart);
    // The program of a background job at the terminal is a job of its own, away from it.
    if (sh.ownJob && sh.announce) cmd.OwnGroup = true;
    cmd.Ignore = sh.programIgnores();
    cmd.Umask = sh.umask;

    struct terminalBack {
        Shell& sh;
        ~terminalBack() {
            if (!sh.pgroup) takeTerminal(sh);
        }
    } back{sh};

    // The notices passed on before the program starts: one after them can be its interrupt's.
    const std::uint64_t noticesBefore = sh.run->notices.load();
    Result<std::shared_ptr<fendral::Process>> started = startIn(sh, cmd);
    if (!started)
        if (int st = startFailed(sh, cmd, words, started)) return st;
    std::shared_ptr<fendral::Process> proc = std::move(*started);
    std::shared_ptr<jobPid> job = std::exchange(sh.announce, nullptr);
    if (job) job->settle(proc->Id(), proc);
    // A background job's program that stops is told to its job, which fg and bg continue.
    const bool jobStops = job && job->stopped;
    {
        std::lock_guard lock(sh.run->mu);
        sh.run->add(proc);
        if (sh.run->interrupted.load()) (void)proc->Interrupt();
    }
    Result<int> status =
        cmd.Foreground || jobStops ? waitOrStop(sh, proc, cmd, words, job, jobStops) : proc->Wait();
    {
        std::lock_guard lock(sh.run->mu);
        sh.run->remove(proc);
    }
    if (!status) {
        sh.errorf("%s: %v", name, status.error());
        return 126;
    }
    if (!sh.background) afterEnd(sh, *proc, name, noticesBefore);
    return *status;
}

} // namespace ombrel
