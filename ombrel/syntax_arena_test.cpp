/*
 * Checks that syntax trees stay readable after the lexer, the parser or the root list they came
 * from is gone, and that later parses leave them alone. The tests parse shell text, drop some of
 * the owners and then read the records through the references left, either field by field or as a
 * dump.
 */
#include "ombrel/syntax_arena.hpp"

#include <gtest/gtest.h>

#include "ombrel/parser.hpp"
#include "ombrel/syntax_dump_testutil.hpp"

namespace ombrel {
namespace {

// Gives the trees of all complete commands in text. A null list marks the end of the input; a
// parse error fails the test and gives the trees read so far. The lexer and parser end on return,
// so the lists alone must keep their trees.
std::vector<listRef> parseAll(std::string_view text, aliasLookup aliases = {}) {
    lexer lx = newLexer(text);
    parser p{&lx, std::nullopt, 0, std::move(aliases)};
    std::vector<listRef> out;
    for (;;) {
        auto r = p.completeCommand();
        EXPECT_TRUE(r.has_value()) << text;
        if (!r || !*r) return out;
        out.push_back(*r);
    }
}

// Parsing further commands, each dropped at once, reuses memory; none of it may be what a kept
// tree still views.
TEST(TreeArena, KeptTreesSurviveLaterParsesOnTheSameLexer) {
    std::string text = "f() { echo \"a $1\" 'b c' <<E\nbody $x\nE\n}\n";
    for (int i = 0; i < 50; ++i) text += "other_" + std::to_string(i) + " \"$v\" 'q' x=$(y z)\n";
    lexer lx = newLexer(std::move(text));
    parser p{&lx, std::nullopt, 0, {}};
    auto first = p.completeCommand();
    ASSERT_TRUE(first && *first);
    // The dump is a string of its own, so it cannot change along with the tree.
    const std::string before = dump(**first);
    for (;;) {
        // r goes at the end of each turn; a list still held would stop arenaHold::renew from
        // reusing its arena.
        auto r = p.completeCommand();
        ASSERT_TRUE(r);
        if (!*r) break;
    }
    EXPECT_EQ(dump(**first), before);
}

TEST(TreeArena, KeepTreeHoldsARecordPastItsRootAndLexer) {
    std::shared_ptr<const compound> body;
    std::shared_ptr<const andOr> ao;
    {
        auto trees =
            parseAll("g() { echo \"$1\" done_with_a_long_word_here; }\nsleep 1 && echo x &\n");
        ASSERT_EQ(trees.size(), 2u);
        const command& c = *trees[0]->items.at(0).andOr->first->cmds.at(0);
        const funcDef* fd = c.as<funcDef>();
        ASSERT_NE(fd, nullptr);
        // The link inside the record owns nothing, so a plain copy of it would dangle once trees
        // is gone.
        body = keepTree(fd->body, fd->tree);
        const andOrRef& link = trees[1]->items.at(0).andOr;
        ao = keepTree(link, link->tree);
    }
    const auto* bg = body->body->as<braceGroup>();
    ASSERT_NE(bg, nullptr);
    const auto* sc = bg->body->items.at(0).andOr->first->cmds.at(0)->as<simpleCmd>();
    ASSERT_NE(sc, nullptr);
    ASSERT_EQ(sc->words.size(), 3u);
    EXPECT_EQ(sc->words[2]->raw, "done_with_a_long_word_here");
    EXPECT_EQ(ao->rest.size(), 1u);
    EXPECT_EQ(ao->first->cmds.at(0)->as<simpleCmd>()->words.at(0)->raw, "sleep");
}

TEST(TreeArena, KeepTreeOfARecordMadeElsewhereIsTheLinkItself) {
    auto made = std::make_shared<const word>();
    std::shared_ptr<const word> kept = keepTree(made, nullptr);
    EXPECT_EQ(kept, made);
    // Equality compares only the addresses; the count of 2, for made and kept, shows that both
    // share one owner.
    EXPECT_EQ(kept.use_count(), 2);
}

// Alias values, here-document bodies and backquoted texts have lexers of their own that end
// before the tree does.
TEST(TreeArena, TextsFromInnerLexersLiveWithTheTree) {
    auto lookup = [](const std::string& name) -> std::optional<std::string> {
        if (name == "ll") return std::string("ls_with_a_long_alias_value -l 'a b' ");
        return std::nullopt;
    };
    auto trees =
        parseAll("ll `echo inner_backquoted_word` <<E\nbody line $x with `pwd`\nE\n", lookup);
    ASSERT_EQ(trees.size(), 1u);
    const auto* sc = trees[0]->items.at(0).andOr->first->cmds.at(0)->as<simpleCmd>();
    ASSERT_NE(sc, nullptr);
    // The alias value gives three words and the backquoted command the fourth; the here-document
    // is a redirection.
    ASSERT_EQ(sc->words.size(), 4u);
    EXPECT_EQ(sc->words[0]->raw, "ls_with_a_long_alias_value");
    EXPECT_EQ(sc->words[2]->raw, "'a b'");
    // The same command with the alias written out. Dumps leave out raw texts and line numbers, so
    // equal dumps mean equal structure.
    auto direct = parseAll("ls_with_a_long_alias_value -l 'a b' `echo inner_backquoted_word` "
                           "<<E\nbody line $x with `pwd`\nE\n");
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(dump(*trees[0]), dump(*direct[0]));
}

TEST(TreeArena, PromptAndAliasWordsKeepTheirRecords) {
    auto w = promptWord("user_$USER_with_a_long_text `hostname` \\$ ");
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)->raw, "user_$USER_with_a_long_text `hostname` \\$ ");
    // The parts are user_, the parameter USER_with_a_long_text (underscores belong to the name), a
    // space, the command and the remaining text.
    EXPECT_EQ((*w)->parts.size(), 5u);
    auto aw = aliasWords("first_word_of_a_long_alias \"$second\" third; not");
    ASSERT_TRUE(aw);
    // The words stop at the semicolon, so the last one in the text is not among them.
    ASSERT_EQ(aw->size(), 3u);
    EXPECT_EQ((*aw)[0]->raw, "first_word_of_a_long_alias");
    EXPECT_EQ((*aw)[1]->raw, "\"$second\"");
}

} // namespace
} // namespace ombrel
