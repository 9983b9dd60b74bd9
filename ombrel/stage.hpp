// The state of one pipeline stage as a JSON record, so that a separate process of this program
// can rebuild the shell and run the stage: the record, its writer (Shell::stageState), its strict
// reader and the child's runner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/host.hpp"

namespace ombrel {

// Most bytes a record may have.
constexpr size_t maxStageBytes = size_t(16) << 20;

// The format version written and accepted.
constexpr std::int64_t stageVersion = 1;

struct stageVar {
    std::string Name;
    std::string Value;
    bool Set = false;
    bool Exported = false;
    bool Readonly = false;
};

struct stageState {
    std::int64_t Version = 0;
    std::string Command;
    std::string Arg0;
    std::vector<std::string> Args;
    int Status = 0;
    std::string Dir;
    std::uint32_t Umask = 0;
    std::int64_t Line = 0;
    std::string Options;
    std::vector<stageVar> Vars;
    std::vector<std::string> Funcs;
    std::map<std::string, std::string> Aliases;
    std::vector<std::string> Ignored;
    std::int64_t Pid = 0; // $$ of the shell that runs the pipeline; 0: the child's own
    // Runs inside a background job: its programs' ends are not told on standard error.
    bool Background = false;
};

// "ombrel: bad pipeline stage state"; every parseStage error is this value wrapping the detail,
// so its text is "ombrel: bad pipeline stage state: detail".
fendral::Error errBadStage();

// The record as JSON text, its keys in the record's order; an error when a text in it is not
// valid UTF-8 (JSON cannot carry it).
fendral::Result<std::string> encodeStage(const stageState& st);

// Decodes and checks a record: its size, its JSON and the type of every known key (null stands
// for an empty list or table, unknown keys are passed over), the version, the command and the
// variable names. With object, also whether the bytes are one complete JSON object (a record,
// good or bad), as holdsJSONObject tells.
fendral::Result<stageState> parseStage(std::string_view bytes, bool* object = nullptr);

// Whether bytes are one complete JSON value that is an object.
bool holdsJSONObject(std::string_view bytes);

// Runs the stage of a record as a child process would: a new shell on host (its Dir replaced by
// the record's) rebuilt from the record, the function definitions run with every option off, then
// the command. Returns the stage's exit status; a bad record is reported on host.Stderr with
// status 2 and runs nothing.
int RunStage(std::string_view bytes, fendral::Host host);
// The same for a record parseStage has read already.
int RunStage(fendral::Result<stageState> rec, fendral::Host host);

} // namespace ombrel
