#include <thread>

#include <gtest/gtest.h>

#include "ombrel/parser.hpp"

namespace ombrel {
namespace {

// Nesting up to the limit must fit in the stack that the program's threads get on Windows: the
// main thread and the threads that run pipeline stages.
void parseDeep() {
    for (std::string open : {"(", "if a; then ", "echo \"${x:-$("}) {
        std::string close = open == "(" ? ")" : open[0] == 'i' ? "; fi" : ")}\"";
        std::string s;
        for (int i = 0; i < maxNesting - 1; ++i) s += open;
        s += "a";
        for (int i = 0; i < maxNesting - 1; ++i) s += close;
        lexer lx = newLexer(s);
        parser p{&lx, std::nullopt, 0, {}};
        auto r = p.completeCommand();
        // Only the stack is at stake here: the deepest shapes may meet the limit first.
        if (!r) EXPECT_TRUE(r.error().is(fendral::Errc::syntax)) << open;
    }
}

TEST(Parser, NestingLimitFitsTheStack) {
    parseDeep();
    std::thread(parseDeep).join();
}

} // namespace
} // namespace ombrel
