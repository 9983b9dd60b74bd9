// Running shell text: the run loops, lists and compound commands, simple commands and their
// dispatch, and external programs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/host.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/parser.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/syntax.hpp"

namespace ombrel {

// Function calls (and the texts of . and eval) nested deeper than this end the shell with a
// fatal error instead of overflowing the interpreter's stack.
constexpr int maxCallDepth = 4000;

// The stack size of every thread that runs the interpreter.
constexpr size_t interpreterStack = size_t(512) << 20;

// Runs fn with a stack of the interpreter's size and returns when it does: on Linux on this
// thread switched onto a reserved stack (a new thread under the sanitizers), on Windows on a new
// thread that it waits for.
void runOnInterpreterStack(const std::function<void()>& fn);

// ---- Running text ----

// The alias table of the shell, as the parser looks names up in it.
aliasLookup aliasesOf(Shell& sh);
// The status carried by the control error of the kind that e is or wraps.
int statusOfWrapped(const fendral::Error& e, ctl kind);

// Runs a script or command text; the status it ends with, or an error that is neither a
// control error nor a syntax error (the status is then the shell's).
fendral::Result<int> Run(Shell& sh, std::string_view text);
// The same over a text the parse keeps and views, without a copy of its own.
fendral::Result<int> Run(Shell& sh, std::shared_ptr<const std::string> text);
// Runs a text inside the current shell (eval, ., traps); name is "eval" for eval, else empty.
// The text's first line is numbered firstLine.
fendral::Status runString(Shell& sh, std::string_view text, std::string_view name,
                          std::int64_t firstLine = 1);
// Ends a shell's run: sets the status and runs the EXIT trap once; returns the status.
int finish(Shell& sh, int status);

// A parse error of a text that lx read, as the run loops meet it. An incomplete input becomes its
// syntax error. A syntax error is written to descriptor 2, "$0: LINENO: name: Syntax error: MSG"
// when name is given (runString's eval) and "$0: " with its text otherwise, and the status becomes
// 2; any other parse error is left to the caller, unwritten.
struct parseFailure {
    fendral::Error err;
    bool written; // a syntax error, reported
};
parseFailure reportParseError(Shell& sh, const lexer& lx, const fendral::Error& e,
                              std::string_view name = {});

// ---- Lists and compound commands ----

fendral::Status runList(Shell& sh, const list& l);
fendral::Status runAndOr(Shell& sh, const andOr& ao);
fendral::Status runPipelineE(Shell& sh, const pipeline& p, bool notLast);
fendral::Status runPipeline(Shell& sh, const pipeline& p);
fendral::Status runCommand(Shell& sh, const command& c);
fendral::Status runCompound(Shell& sh, const compoundBody& body);
// The interrupt error when the shell's run state has its flag set; "broken pipe" when the
// shell's output is a pipe whose reader has gone (a pipeline stage then ends).
fendral::Status checkInterrupt(const Shell& sh);

// Runs a pipeline of several commands (defined by the pipeline code).
fendral::Status runPipe(Shell& sh, const commandList& cmds);
// Starts an asynchronous list item (defined by the job code).
fendral::Status background(Shell& sh, const listItem& item);

// ---- Simple commands ----

fendral::Status runSimple(Shell& sh, const simpleCmd& cmd);
// Runs a command by its words (at least one): the command prefix, special built-ins, functions
// (unless noFuncs), regular built-ins and utilities, programs. The status is left in sh.status.
fendral::Status dispatch(Shell& sh, const argList& words, const treeVec<assign>& assigns,
                         const std::vector<std::string>& values, bool noFuncs,
                         const treeVec<redirRef>& redirs);
// The same without prefix assignments or redirections, for utilities that run commands.
fendral::Status dispatch(Shell& sh, const argList& words);
fendral::Status callFunc(Shell& sh, const compound& body, const argList& words);
// Whether any assignment value, redirection target or word holds a command substitution.
bool commandSubstIn(const simpleCmd& cmd);

// ---- External programs ----

// Finds and runs a program; the exit status (127 not found, 126 not runnable). extra: entries
// added to the exported environment; dirs: the folders searched instead of PATH's; replacing:
// the program stands in for the shell (exec), in the shell's own process group, never a job.
int runProgram(Shell& sh, const argList& words,
               const std::map<std::string, std::string>* extra = nullptr,
               const std::vector<std::string>* dirs = nullptr, bool replacing = false);
void takeTerminal(Shell& sh);

} // namespace ombrel
