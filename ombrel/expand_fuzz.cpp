// Fuzzes word expansion: the input is parsed as the words of one simple command and every word is
// expanded in each mode over a small in-memory tree. Command substitutions print their words.
#include <cstdint>
#include <string>
#include <string_view>

#include "ombrel/parser.hpp"
#include "ombrel/shell_testutil.hpp"

namespace {

// Writes the expanded words of each simple command with a blank after each word, and looks only at
// the first pipeline of an item. A failing expansion ends the list with its error, before that
// command has written anything.
fendral::Status echoList(ombrel::Shell& sh, const ombrel::list& l) {
    for (const ombrel::listItem& item : l.items) {
        for (const ombrel::commandRef& c : item.andOr->first->cmds) {
            const ombrel::simpleCmd* sc = c->as<ombrel::simpleCmd>();
            if (!sc) continue;
            auto words = sh.expandWords(sc->words);
            if (!words) return std::unexpected(words.error());
            std::string out;
            for (const std::string& w : *words) out += w + " ";
            (void)sh.stdout_()->Write(out);
        }
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Longer inputs are skipped, which bounds the parsing and expanding work of one run.
    if (size > 4096) return 0;
    std::string text = "echo ";
    text.append(reinterpret_cast<const char*>(data), size);
    ombrel::lexer lx = ombrel::newLexer(text);
    ombrel::parser p{&lx, std::nullopt, 0, {}};
    auto cmd = p.completeCommand();
    if (!cmd || !*cmd || (*cmd)->items.empty()) return 0;

    ombrel::testShell t("", {"HOME=/h", "x=a/b/c", "e="}, "/w");
    // A dot file and a subdirectory give globs a hidden name and a second level to meet.
    for (const char* f : {"/w/a.c", "/w/b.c", "/w/.h", "/w/d/x.c"}) (void)t.files->WriteFile(f, "");
    t->substRunner = echoList;
    t->args = {"1", "", "a b"};
    // The first byte is also part of the parsed text. The size test comes first because an empty
    // input has no data[0].
    t->opts.nounset = size > 0 && data[0] == 'u';
    t->opts.noglob = size > 0 && data[0] == 'f';
    const ombrel::command& c = *(*cmd)->items[0].andOr->first->cmds.at(0);
    const ombrel::simpleCmd* sc = c.as<ombrel::simpleCmd>();
    if (!sc) return 0;
    (void)t->expandWords(sc->words);
    // The modes share one shell, so a variable assigned by ${name=word} in one expansion is
    // already set in the next.
    for (const ombrel::wordRef& w : sc->words) {
        (void)t->expandString(w.get());
        (void)t->expandPattern(w.get());
        (void)t->expandAssign(w.get());
    }
    for (const ombrel::assign& a : sc->assigns) (void)t->expandAssign(a.value.get());
    return 0;
}
