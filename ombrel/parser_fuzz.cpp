// Fuzzes the lexer and parser: any input gives trees, an incomplete input or a syntax error.
// The input is also read as an alias value and as a prompt.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ombrel/parser.hpp"
#include "ombrel/syntax_dump_testutil.hpp"

namespace {

void check(const ombrel::list& l) {
    for (auto& item : l.items) {
        if (!item.andOr || !item.andOr->first) std::abort();
        auto pipe = [](const ombrel::pipeline& p) {
            if (p.cmds.empty() || p.cmds.size() != p.srcs.size()) std::abort();
        };
        pipe(*item.andOr->first);
        for (auto& r : item.andOr->rest) pipe(*r.pipe);
    }
    if (ombrel::dump(l).empty()) std::abort();
}

void run(std::string_view in) {
    ombrel::lexer lx = ombrel::newLexer(in);
    ombrel::parser p{&lx, std::nullopt, 0, [](const std::string& n) -> std::optional<std::string> {
                         if (n == "a") return "echo ";
                         if (n == "b") return "x=1 if (";
                         return std::nullopt;
                     }};
    for (;;) {
        auto r = p.completeCommand();
        if (!r) {
            auto e = ombrel::parseError(lx, r.error());
            if (!ombrel::isSyntax(e) || !ombrel::SyntaxError::from(e)) std::abort();
            break;
        }
        if (!*r) break;
        check(**r);
    }
    (void)ombrel::isIncompleteInput(in);
    (void)ombrel::aliasWords(in);
    // A prompt is one word that spans the whole text (byte for byte when it is ASCII).
    bool ascii = true;
    for (unsigned char c : in) ascii = ascii && c < 0x80;
    if (auto w = ombrel::promptWord(in); w && ascii && (*w)->raw != in) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // Nesting up to the parser's limit needs more stack than the sanitizers leave on the main
    // thread, so the parse runs on a thread of its own with a large one.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(256) << 20);
    pthread_t th;
    auto body = [](void* arg) -> void* {
        run(*static_cast<std::string_view*>(arg));
        return nullptr;
    };
    if (pthread_create(&th, &attr, body, &in) != 0) std::abort();
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    return 0;
}
