#include <pthread.h>

#include <functional>

#include <gtest/gtest.h>

#include "ombrel/parser.hpp"

namespace ombrel {
namespace {

// Runs f on a thread with a large stack: the sanitizers multiply the frame sizes, and this test
// must reach the nesting limit before the stack runs out.
void onBigStack(std::function<void()> f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(512) << 20);
    pthread_t th;
    auto run = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&th, &attr, run, &f), 0);
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
}

fendral::Status parseText(const std::string& text) {
    lexer lx = newLexer(text);
    parser p{&lx, std::nullopt, 0, {}};
    for (;;) {
        auto r = p.completeCommand();
        if (!r) return fendral::fail(parseError(lx, r.error()));
        if (!*r) return {};
    }
}

TEST(Parser, NestingIsBounded) {
    auto nested = [](int n, const std::string& open, const std::string& mid,
                     const std::string& close) {
        std::string s;
        for (int i = 0; i < n; ++i) s += open;
        s += mid;
        for (int i = 0; i < n; ++i) s += close;
        return s;
    };
    struct {
        std::string open, mid, close;
    } shapes[] = {
        {"(", "a", ")"},
        {"{ ", "a", "; }"},
        {"echo $(", "a", ")"},
        {"\"$(", "a", ")\""},
        {"`", "a", "`"},
        {"${x:-", "a", "}"},
        {"\"${x:-", "a", "}\""},
        {"if a; then ", "b", "; fi"},
        {"while a; do ", "b", "; done"},
        {"f() { ", "a", "; }"},
        {"case x in x) ", "a", ";; esac"},
        {"$((", "1", "))"},
    };
    // Each repetition of a shape is one level: the limit itself parses, one more does not.
    onBigStack([&] {
        for (const auto& s : shapes) {
            // Backquotes cannot nest without escapes; one level is enough to see them parse.
            int ok = s.open == "`" ? 1 : maxNesting;
            auto good = parseText(nested(ok, s.open, s.mid, s.close));
            EXPECT_TRUE(good) << s.open << ": " << good.error().text();
            if (s.open == "`") continue;
            for (int n : {maxNesting + 1, maxNesting * 3}) {
                auto bad = parseText(nested(n, s.open, s.mid, s.close));
                ASSERT_FALSE(bad) << s.open;
                EXPECT_EQ(bad.error().text(), "1: Syntax error: nested too deeply") << s.open;
            }
        }
        // Levels of different kinds count together.
        std::string mixed;
        for (int i = 0; i < maxNesting / 2; ++i) mixed += "( echo \"$( ";
        mixed += "a";
        for (int i = 0; i < maxNesting / 2; ++i) mixed += ")\" )";
        EXPECT_TRUE(parseText(mixed));
        auto bad = parseText("{ " + mixed + "; }");
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().text(), "1: Syntax error: nested too deeply");
    });
}

} // namespace
} // namespace ombrel
