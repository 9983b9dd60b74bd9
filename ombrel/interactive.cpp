#include "ombrel/interactive.hpp"

#include <algorithm>
#include <set>

#include "libfendral/split.hpp"
#include "libfendral/unicode.hpp"
#include "libfendral/utf8.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/exec.hpp"
#include "ombrel/lexer.hpp"
#include "ombrel/parser.hpp"
#include "ombrel/pipejob.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::Result;

namespace {

bool blankText(std::string_view s) {
    for (char32_t c : fendral::decodeUtf8(s))
        if (!fendral::isSpace(c)) return false;
    return true;
}

// The exit guard: refuses once while a job is stopped; when it allows, the stopped jobs are
// killed. Its warning line ends in eol.
bool exitAllowed(Shell& sh, bool& warned, std::string_view eol) {
    if (warned || !stoppedJobs(sh)) {
        killStoppedJobs(sh);
        return true;
    }
    sh.writeErr(withLineEnds("There are stopped jobs.\n", eol));
    warned = true;
    return false;
}

} // namespace

Result<std::string> plainSource::readLine(const std::string& prompt) {
    if (out) (void)out->Write(prompt);
    std::string line;
    for (;;) {
        if (pos_ == buf_.size()) {
            buf_.resize(4096);
            pos_ = 0;
            auto n = in->Read(buf_);
            if (!n) {
                buf_.clear();
                if (line.empty()) return fendral::fail(n.error());
                return line;
            }
            buf_.resize(*n);
        }
        size_t nl = buf_.find('\n', pos_);
        if (nl != std::string::npos) {
            line.append(buf_, pos_, nl - pos_);
            pos_ = nl + 1;
            return line;
        }
        line.append(buf_, pos_);
        pos_ = buf_.size();
    }
}

std::string prompt(Shell& sh, const std::string& name) {
    std::string value = sh.Var(name).value_or("");
    if (value.empty()) return value;
    auto w = promptWord(value);
    if (!w) return value;
    // A command substitution in the prompt sets the status; $? must still be the last command's.
    int status = sh.status;
    auto s = sh.expandString(w->get());
    // An interrupt meant for the command that just ended can still land while the prompt is
    // built (the system may deliver it on a thread of its own, late): it cut the prompt's own
    // commands short, so the prompt is built once more without it.
    if (sh.run->interrupted.load()) {
        sh.run->interrupted.store(false);
        s = sh.expandString(w->get());
    }
    sh.status = status;
    if (!s) return value;
    return *s;
}

Result<std::string> readCommand(Shell& sh, lineSource& src) {
    std::string text;
    std::string p = prompt(sh, "PS1");
    for (;;) {
        auto line = src.readLine(p);
        if (!line) {
            if (line.error().is(Errc::eof) && !text.empty()) return text;
            return fendral::fail(line.error());
        }
        text += *line;
        text += '\n';
        if (!isIncompleteInput(text)) return text;
        p = prompt(sh, "PS2");
    }
}

std::pair<bool, int> runInteractive(Shell& sh, std::string_view text) {
    lexer lx = newLexer(text);
    parser p{&lx, std::nullopt, 0, aliasesOf(sh)};
    for (;;) {
        auto cmd = p.completeCommand();
        if (!cmd) {
            // The rest of the entered text is dropped; the prompt comes back.
            (void)reportParseError(sh, lx, cmd.error());
            sh.status = 2;
            return {false, 0};
        }
        if (!*cmd) return {false, 0};
        if (sh.opts.noexec) continue;
        auto st = runList(sh, **cmd);
        // An interrupt during the last command of the line is found here, as one before the
        // next command is found by the list.
        if (st && interrupted(sh)) st = fendral::fail(interruptError());
        if (st) continue;
        const Error& e = st.error();
        if (isCtl(e, ctl::exit)) return {true, statusOfWrapped(e, ctl::exit)};
        if (ctlOf(e) == ctl::interrupt) {
            sh.status = 130;
            sh.writeErr("\n");
            return {false, 0};
        }
        // Where the failure arose the status may not have been set (an expansion error).
        if (isCtl(e, ctl::fatal)) sh.status = statusOfWrapped(e, ctl::fatal);
    }
}

int runPrompt(Shell& sh, lineSource& src, lineEditor* ed) {
    bool warned = false;
    // Between commands the key terminal is raw: a line feed alone does not return the cursor.
    const std::string_view eol = ed && ed->t ? "\r\n" : "\n";
    for (;;) {
        // The interrupt that ended the last command has been answered; left set, it would make
        // the prompt's own command substitutions fail.
        sh.run->interrupted.store(false);
        if (ed && ed->t) ed->freshLine();
        reportJobs(sh, eol);
        auto text = readCommand(sh, src);
        if (!text) {
            const Error& e = text.error();
            if (e.is(Errc::interrupted)) continue;
            if (e.is(Errc::eof) && ed) {
                if (!exitAllowed(sh, warned, eol)) continue;
                return finish(sh, sh.status); // the guard has killed the stopped jobs
            }
            break;
        }
        if (blankText(*text)) continue;
        if (ed) {
            std::string entry = *text;
            while (!entry.empty() && entry.back() == '\n') entry.pop_back();
            ed->addHistory(entry);
            saveHistory(sh, entry);
            if (ed->t) (void)ed->t->Pause();
        }
        // An interrupt while the line editor read was its own (it dropped the line) or came
        // after the line's Enter, and is then this command's; a plain line read knows neither.
        if (!ed || !ed->t) sh.run->interrupted.store(false);
        auto [exited, st] = runInteractive(sh, *text);
        if (ed && ed->t) (void)ed->t->Resume();
        if (exited) {
            if (exitAllowed(sh, warned, eol)) return finish(sh, st);
            continue;
        }
        warned = false;
    }
    killStoppedJobs(sh);
    return finish(sh, sh.status);
}

int RunInteractive(Shell& sh, std::shared_ptr<fendral::KeyTerminal> t) {
    sh.Interactive = true;
    if (t) {
        auto ed = std::make_shared<lineEditor>(t);
        Shell* shp = &sh;
        ed->complete = [shp](const std::string& line, int cursor) {
            return completions(*shp, line, cursor);
        };
        ed->othersMayWrite = [shp] { return runningJobs(*shp); };
        loadHistory(sh, *ed);
        sh.term = t;
        editorSource src(ed);
        return runPrompt(sh, src, ed.get());
    }
    auto it = sh.fds.find(0);
    std::shared_ptr<fendral::Reader> in;
    if (it != sh.fds.end() && it->second && it->second->r) in = it->second->r;
    if (!in) in = std::make_shared<emptyReader>();
    auto it2 = sh.fds.find(2);
    std::shared_ptr<fendral::Writer> out;
    if (it2 != sh.fds.end() && it2->second && it2->second->w) out = it2->second->w;
    if (!out) out = std::make_shared<discardWriter>();
    plainSource src(in, out);
    return runPrompt(sh, src);
}

// ---- Completion and history ----

namespace {

// Where the word before the cursor begins, and the word with its quoting removed: a blank or an
// operator character ends a word only where it is neither escaped nor quoted.
std::pair<size_t, std::string> wordBefore(const std::string& line, size_t cur) {
    auto stop = [](char c) {
        return c == ' ' || c == '\t' || c == ';' || c == '|' || c == '&' || c == '(';
    };
    size_t start = 0;
    std::string w;
    char quote = 0;
    for (size_t i = 0; i < cur; ++i) {
        char c = line[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                w += c;
        } else if (c == '\\' && i + 1 < cur &&
                   (quote == 0 ||
                    std::string_view("$`\"\\\n").find(line[i + 1]) != std::string_view::npos)) {
            w += line[++i];
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                w += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (stop(c)) {
            start = i + 1;
            w.clear();
        } else {
            w += c;
        }
    }
    return {start, w};
}

// A name as a word of the line: a backslash before each blank and each character the shell
// would take for syntax; a line feed, which a backslash would join away, in single quotes.
std::string quoteName(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '\n') {
            out += "'\n'";
            continue;
        }
        if (std::string_view(" \t|&;<>()$`\\\"'*?[]#~={}!").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

std::pair<int, std::vector<std::string>> completions(Shell& sh, const std::string& line,
                                                     int cursor) {
    size_t cur = std::min(size_t(std::max(cursor, 0)), line.size());
    auto word = wordBefore(line, cur);
    size_t start = word.first;
    const std::string& w = word.second;
    // Each candidate keeps the word as typed and adds the rest of its name quoted, so that
    // the line means the name chosen.
    std::string typed = line.substr(start, cur - start);
    auto asTyped = [&](std::string_view name) { return typed + quoteName(name.substr(w.size())); };
    size_t before = start;
    while (before > 0 && (line[before - 1] == ' ' || line[before - 1] == '\t')) before--;
    bool cmdPos = (before == 0 ||
                   std::string_view(";|&(").find(line[before - 1]) != std::string_view::npos) &&
                  w.find('/') == std::string::npos;
    std::vector<std::string> out;
    if (cmdPos) {
        std::set<std::string> seen;
        auto add = [&](std::string_view name) {
            if (name.substr(0, w.size()) == w && seen.insert(std::string(name)).second)
                out.push_back(asTyped(name));
        };
        for (const auto& r : specialBuiltins().rows()) add(r.name);
        for (const auto& r : builtins().rows()) add(r.name);
        for (const auto& [name, body] : *sh.funcs) add(name);
        for (const auto& [name, value] : *sh.aliases) add(name);
        if (sh.host.processes && sh.host.files) {
            std::string path = sh.Var("PATH").value_or("");
            for (std::string_view entry : fendral::splitAt(path, ':')) {
                std::string piece(entry);
                auto ents = sh.host.files->ReadDir(sh.resolve(piece));
                if (!ents) continue;
                for (const auto& e : *ents) {
                    if (e.name.substr(0, w.size()) != w) continue;
                    auto info = sh.host.files->Stat(sh.resolve(piece) + "/" + e.name);
                    if (info && !info->IsDir() && (info->mode.perm & 0111)) add(e.name);
                }
            }
        }
    } else if (sh.host.files) {
        size_t slash = w.rfind('/');
        std::string dirPart = slash == std::string::npos ? "" : w.substr(0, slash + 1);
        std::string namePart = w.substr(dirPart.size());
        auto ents = sh.host.files->ReadDir(sh.resolve(dirPart));
        if (!ents) return {int(start), {}};
        for (const auto& e : *ents) {
            if (e.name.substr(0, namePart.size()) != namePart) continue;
            if (!e.name.empty() && e.name[0] == '.' && (namePart.empty() || namePart[0] != '.'))
                continue;
            bool dir = e.IsDir();
            if (!dir && e.type == fendral::FileType::symlink) {
                auto info = sh.host.files->Stat(sh.resolve(dirPart + e.name));
                dir = info && info->IsDir();
            }
            out.push_back(asTyped(dirPart + e.name) + (dir ? "/" : ""));
        }
    }
    std::sort(out.begin(), out.end());
    return {int(start), out};
}

std::string historyFile(const Shell& sh) {
    std::string hf = sh.Var("HISTFILE").value_or("");
    if (!hf.empty()) return sh.resolve(hf);
    std::string home = sh.Var("HOME").value_or("");
    if (!home.empty()) return cleanPath(home + "/.ombrel_history");
    return "";
}

void loadHistory(Shell& sh, lineEditor& e) {
    std::string path = historyFile(sh);
    if (path.empty() || !sh.host.files) return;
    auto f = sh.host.files->OpenFile(path, fendral::open::rdonly, 0);
    if (!f) return;
    std::string text;
    char buf[65536];
    for (;;) {
        auto n = (*f)->Read(buf);
        if (!n) break;
        text.append(buf, *n);
    }
    (void)(*f)->Close();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    size_t i = 0;
    while (i <= text.size() && !text.empty()) {
        size_t j = text.find('\n', i);
        if (j == std::string::npos) j = text.size();
        if (j > i) e.addHistory(text.substr(i, j - i));
        i = j + 1;
    }
}

void saveHistory(Shell& sh, const std::string& line) {
    std::string path = historyFile(sh);
    if (path.empty() || !sh.host.files || blankText(line)) return;
    auto f = sh.host.files->OpenFile(
        path, fendral::open::wronly | fendral::open::create | fendral::open::append, 0600);
    if (!f) return;
    (void)(*f)->Write(line + "\n");
    (void)(*f)->Close();
}

} // namespace ombrel
