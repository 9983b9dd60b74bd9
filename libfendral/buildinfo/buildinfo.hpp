// The version report: the one-line text of --version and the report of the application and its
// own modules of --verbose-version, from the build record that the build generates.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fendral::buildinfo {

// A moment in UTC, to the second; nullopt is the zero time (unknown).
using Timestamp = std::optional<std::chrono::sys_seconds>;

// The build record: the main module, its version-control settings and its dependencies.
struct BuildSetting {
    std::string Key, Value;
};
struct BuildModule {
    std::string Path, Version;
};
struct BuildDep : BuildModule {
    std::optional<BuildModule> Replace;
};
struct BuildRecord {
    std::string Path;
    std::vector<BuildDep> Deps;
    std::vector<BuildSetting> Settings;
};

struct Module {
    std::string Path;
    std::string Name;
    std::string Version;
    std::string Commit; // at most 7 characters
    Timestamp Time;
    bool Modified = false; // the working tree had uncommitted changes
    bool Local = false;    // built from a local working copy, not a published version

    // The commit, with "+" when modified.
    std::string commit() const;
};

struct Info : Module {
    Timestamp Built;
    std::vector<Module> Deps;

    std::string Line() const;    // one line, without its newline
    std::string Verbose() const; // whole lines
};

// One entry of the stamp of the own modules' last commits.
struct local {
    std::string Commit;
    Timestamp Time;
    bool Modified = false;
    bool operator==(const local&) const = default;
};

struct pseudoVersion {
    std::string version, commit;
    Timestamp time;
};

// The record of the running program from what the build generated.
Info Read(std::string_view name, std::string_view version);
Info From(const BuildRecord* bi, std::string_view name, std::string_view version,
          std::string_view built, std::string_view stamp);

// The program's own report: what `ombrel --version` prints (add a newline) and what
// `ombrel --verbose-version` prints as it stands.
std::string Line();
std::string Verbose();
// The version text the build sets.
std::string_view Version();

std::map<std::string, local, std::less<>> parseStamp(std::string_view stamp);
pseudoVersion pseudo(std::string_view v);
std::string previous(std::string_view v);
std::string row(int width, const Module& m);
std::string_view shortCommit(std::string_view commit);
bool ours(std::string_view path);
std::string_view orUnknown(std::string_view v);

// RFC 3339 text ("2024-05-06T07:08:09Z", an offset or a fraction allowed) as UTC.
Timestamp parseRFC3339(std::string_view s);
// "2024-05-06 07:08".
std::string display(std::chrono::sys_seconds t);

} // namespace fendral::buildinfo
