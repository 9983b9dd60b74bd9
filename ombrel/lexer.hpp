// The lexer: tokens for the parser, words with their parts, here-document bodies, and the
// record of an input that ended inside a construct.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"
#include "ombrel/control.hpp"
#include "ombrel/syntax.hpp"
#include "ombrel/syntax_arena.hpp"

namespace ombrel {

// ---- Syntax errors ----

// A syntax error. As a fendral::Error it is the control error ctl::syntax (ctl::plainSyntax when
// plain), with the text of Error() as its message and Line in `status`.
struct SyntaxError {
    std::int64_t Line = 0;
    std::string Msg;
    bool plain = false; // only "Bad substitution"

    // "%d: Syntax error: %s", or "%d: %s" when plain.
    std::string Error() const;
    fendral::Error err() const;
    // The syntax error that e is or wraps.
    static std::optional<SyntaxError> from(const fendral::Error& e);
};

fendral::Error syntaxError(std::int64_t line, std::string msg, bool plain = false);

// The input ended inside a construct ("incomplete command"); recognised as the control error
// ctl::incomplete, never printed.
const fendral::Error& errIncomplete();

// ---- Tokens ----

enum tokKind : int { tokEOF = 0, tokNewline = 1, tokOp = 2, tokWord = 3, tokIONumber = 4 };

// What a token is when it is an operator or a reserved word (a word that is one unquoted
// literal spelling one), so that the parser compares codes instead of texts.
enum tokCode : std::uint8_t {
    cNone = 0,
    // operators
    cAmp,
    cAndIf,
    cPipe,
    cOrIf,
    cSemi,
    cDSemi,
    cSemiAmp,
    cLParen,
    cRParen,
    cLess,
    cGreat,
    cLessAnd,
    cGreatAnd,
    cDLess,
    cDGreat,
    cLessGreat,
    cClobber,
    cDLessDash,
    // reserved words
    kBang,
    kLBrace,
    kRBrace,
    kCase,
    kDo,
    kDone,
    kElif,
    kElse,
    kEsac,
    kFi,
    kFor,
    kIf,
    kIn,
    kThen,
    kUntil,
    kWhile,
    cCodes
};
// The text of a code; empty for cNone.
std::string_view codeText(tokCode c);
// The code of an operator or reserved word text; cNone for any other text.
tokCode codeOf(std::string_view s);
inline bool isRedirCode(tokCode c) {
    return c >= cLess && c <= cDLessDash;
}

struct token {
    tokKind kind = tokEOF;
    tokCode code = cNone;
    // The operator for tokOp (a static text), the digits for tokIONumber (a view into the raw
    // text of w, which such a token keeps only for that), empty otherwise.
    std::string_view text;
    wordRef w; // tokWord, and the digits of tokIONumber
    std::int64_t line = 0;
    std::int64_t start = 0, end = 0; // code point offsets; a newline's end lies past its bodies
};

// What a message shows for a token: "end of file", "newline", a word as written, an operator.
std::string tokText(const token& t);

struct heredoc {
    std::shared_ptr<redir> r; // receives the body as its target
    std::string delim;        // quoting removed
    bool strip = false;       // <<-
    bool quoted = false;
};

enum wordMode : int { modeNormal = 0, modeParamArg = 1, modeHeredoc = 2, modeArith = 3 };

// Compound commands, command substitutions (both forms), ${...} and $((...)) nested deeper than
// this give a syntax error rather than exhausting the stack.
constexpr int maxNesting = 4000;
// The message of that error.
inline constexpr std::string_view tooDeepMsg = "nested too deeply";

// The value an internal step of the lexer or parser returns after it stored an error: an empty
// record reference, or false.
struct stopped {
    template <class T> operator T() const { return T{}; }
};

class lexer {
  public:
    // The source: as bytes in `ascii` when it is all ASCII (offsets are then byte offsets too,
    // and source texts are cut out without re-encoding), else as code points in `src`.
    std::u32string src;
    std::string_view ascii; // views the source kept by `arena`
    bool wide = false;      // the source is in src
    std::int64_t pos = 0;
    std::int64_t line = 1;
    std::vector<heredoc> pending;
    bool incomplete = false;
    std::string why;
    std::string_view expecting; // a static text
    // Current nesting of compound commands and substitutions, carried into the lexers of
    // backquoted texts, here-document bodies and alias values.
    int depth = 0;
    // The first error of the step in progress. Internal steps store it here and return an empty
    // value; every caller returns at once when it is set.
    std::optional<fendral::Error> err;
    // Where the records of the complete command being parsed are made.
    arenaHold arena;

    // The next token. Its word is linked as inside a tree: it lives as long as the lexer's
    // records (until the next complete command of a parser over it).
    fendral::Result<ombrel::token> token();
    // A word, as a reference that keeps its records.
    fendral::Result<wordRef> word(wordMode mode, bool quoted);

    // The text of an incomplete input: `why`, else "end of file unexpected" with the hint.
    std::string incompleteMsg() const;
    // Sets `incomplete` and gives errIncomplete.
    fendral::Error incompleteErr();
    // A non-plain syntax error at the current line.
    fendral::Error errorf(std::string msg) const;

    std::int64_t size() const { return end_; }
    // The code point at offset i (< size()).
    char32_t at(std::int64_t i) const {
        return wide ? src[size_t(i)] : char32_t(static_cast<unsigned char>(ascii[size_t(i)]));
    }
    // The end of the run of code points from offset i on that all pass ok.
    template <class F> std::int64_t runEnd(std::int64_t i, F ok) const {
        const std::int64_t n = size();
        if (!wide) {
            const char* b = ascii.data();
            while (i < n && ok(char32_t(static_cast<unsigned char>(b[i])))) ++i;
        } else {
            const char32_t* w = src.data();
            while (i < n && ok(w[i])) ++i;
        }
        return i;
    }
    int peek() const { return pos < end_ ? int(at(pos)) : -1; }
    int peekAt(std::int64_t i) const { return pos + i < size() ? int(at(pos + i)) : -1; }
    int next();
    bool hasPrefix(std::u32string_view s) const {
        if (pos + std::int64_t(s.size()) > size()) return false;
        for (size_t i = 0; i < s.size(); ++i)
            if (at(pos + std::int64_t(i)) != s[i]) return false;
        return true;
    }

    // The source from offset `from` to `to` as UTF-8.
    std::string textOf(std::int64_t from, std::int64_t to) const;
    // The same as a view that lives as long as the records made here.
    std::string_view viewOf(std::int64_t from, std::int64_t to);

    // ---- Internal steps (for the parser): on failure they store err and return empty ----
    bool bad() const { return err.has_value(); }
    stopped stop(fendral::Error e) {
        if (!err) err = std::move(e);
        return {};
    }
    fendral::Error takeErr();
    // The next token into t; false on error.
    bool scan(ombrel::token& t);
    wordRef scanWord(wordMode mode, bool quoted);
    bool heredocs();
    template <class T, class... A> std::shared_ptr<T> make(A&&... args) {
        return arena.make<T>(std::forward<A>(args)...);
    }

  private:
    friend lexer newLexer(std::string_view, std::shared_ptr<const void>);
    friend lexer newLexer(std::u32string);
    std::int64_t end_ = 0; // size()

    void continuation();
    // The '$' or '`' expansion at pos into the word being gathered in g (a '$' that starts none
    // as a literal); false when it stopped on an error.
    template <class Gather> bool expansion(Gather& g, int c, bool quoted, wordMode mode);
    partRef dquoted();
    partRef dollar(bool quoted, wordMode mode);
    partRef braced(bool quoted);
    std::string_view paramName();
    partRef cmdSubst(bool quoted);
    partRef backquote(bool quoted);
    std::string dollarSingle();
    fendral::Error badSubst() const;
    fendral::Error unterminated();
};

lexer newLexer(std::string_view text);
// Takes the text over without a copy.
lexer newLexer(std::string&& text);
// Views text, which owner keeps alive, without a copy (unless it is not ASCII).
lexer newLexer(std::string_view text, std::shared_ptr<const void> owner);
inline lexer newLexer(const char* text) {
    return newLexer(std::string_view(text));
}
lexer newLexer(std::u32string text);

// Lexes an unquoted here-document body a piece at a time: runs of whole lines that each lex on
// their own, given in order to each as a word that lives until each returns. False (and nothing
// more given) when some piece does not lex on its own; the body is then lexed whole, which
// reports its error. An error of each ends the walk and is returned. nesting is the depth of the
// construct the body stands in.
fendral::Result<bool> eachHeredocPiece(std::string_view body, int nesting,
                                       const std::function<fendral::Status(const word&)>& each);
// Whether a body may be lexed in pieces at all: large, and without command substitutions, whose
// parse may depend on the aliases of the moment.
bool heredocByPieces(std::string_view body);
// Walks an unquoted here-document body that holds no expansion but parameters ($name, $1, $@,
// ${name}) and the backslash escapes of a body, giving each stretch of literal text and each
// parameter name to each in order. False (nothing further given) at the first other expansion;
// an error of each ends the walk and is returned.
fendral::Result<bool>
eachPlainHeredocPart(std::string_view body,
                     const std::function<fendral::Status(std::string_view text, bool param)>& each);

bool isBlank(int c);
bool isOpStart(int c);

} // namespace ombrel
