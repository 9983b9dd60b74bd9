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
        for (int i = 0; i < maxNesting; ++i) s += open;
        s += "a";
        for (int i = 0; i < maxNesting; ++i) s += close;
        lexer lx = newLexer(s);
        parser p{&lx, std::nullopt, 0, {}};
        auto r = p.completeCommand();
        // The last shape has two levels a repetition: it meets the limit half way down and
        // parses "${x:-$(" maxNesting/2 deep before that.
        if (open[0] != 'e') {
            EXPECT_TRUE(r) << open;
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), "1: Syntax error: nested too deeply");
        }
    }
}

TEST(Parser, NestingLimitFitsTheStack) {
    parseDeep();
    std::thread(parseDeep).join();
}

} // namespace
} // namespace ombrel
