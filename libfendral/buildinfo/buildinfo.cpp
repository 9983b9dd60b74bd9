/*
 * Builds the version report from the generated record, the build time and a stamp string listing
 * commits of own modules. Read passes the generated data to From, which parses the times, takes
 * the version-control settings and turns each own dependency into a Module, using pseudo for
 * versions that embed a commit. Line and Verbose then format the Info as text. Input that does not
 * parse gives an empty Timestamp or is kept as plain text, not an error.
 */
#include "libfendral/buildinfo/buildinfo.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace fendral::buildinfo {

// Set by the build in the generated record.
extern const char buildTime[];
extern const char buildStamp[];
extern const char versionText[];
const BuildRecord* embeddedRecord();

namespace {

// Module path prefixes of the program's own modules.
constexpr std::string_view ownPrefixes[] = {"ombrel/"};

using days = std::chrono::days;

// Day number of a date counted from 1970-01-01. The year is taken to start in March, which puts
// the leap day last. For 1970-01-01 the shifted year is 1969, so era is 4, yoe 369, doy 306 and
// doe 135080, and 584388 + 135080 - 719468 is 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Division rounds toward zero, so negatives are moved down first: January of year 0 has become
    // year -1 and must land in era -1, keeping yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct civil {
    std::int64_t y;
    unsigned m, d;
};
civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const unsigned d = unsigned(doy - (153 * mp + 2) / 5 + 1);
    const unsigned m = unsigned(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so the calendar year is one
    // higher for them.
    return {yoe + era * 400 + (m <= 2), m, d};
}

bool leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
// m must be 1 to 12, since it indexes the table.
unsigned daysIn(std::int64_t y, unsigned m) {
    static constexpr unsigned n[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : n[m - 1];
}

// n decimal digits at s[at]; -1 when they are not all digits.
int digits(std::string_view s, size_t at, size_t n) {
    if (at + n > s.size()) return -1;
    int v = 0;
    for (size_t i = at; i < at + n; i++) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

Timestamp fromFields(int y, int mo, int d, int h, int mi, int sec) {
    // The month test has to come before daysIn, which indexes by month. Second 60 is refused, so
    // leap seconds do not parse.
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || unsigned(d) > daysIn(y, unsigned(mo)) || h < 0 ||
        h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59)
        return std::nullopt;
    std::int64_t t = daysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + sec;
    return std::chrono::sys_seconds(std::chrono::seconds(t));
}

// 14 digits: year, month, day, hour, minute, second, in UTC.
Timestamp parseCompact(std::string_view s) {
    if (s.size() != 14) return std::nullopt;
    int y = digits(s, 0, 4), mo = digits(s, 4, 2), d = digits(s, 6, 2), h = digits(s, 8, 2),
        mi = digits(s, 10, 2), sec = digits(s, 12, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return std::nullopt;
    return fromFields(y, mo, d, h, mi, sec);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    while (true) {
        size_t at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// The width of a text in characters (UTF-8), for padding.
int textWidth(std::string_view s) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts as
    // one.
    return int(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

} // namespace

Timestamp parseRFC3339(std::string_view s) {
    // Twenty characters are the 19 of date and time plus at least one for the zone, so the fixed
    // positions and s[19] can be read.
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2), h = digits(s, 11, 2),
        mi = digits(s, 14, 2), sec = digits(s, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return std::nullopt;
    size_t at = 19;
    if (s[at] == '.') { // a fraction of a second, dropped
        size_t from = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') at++;
        if (at == from) return std::nullopt;
    }
    std::int64_t offset = 0;
    if (at < s.size() && s[at] == 'Z') {
        at++;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
        // om is only non-negative when the text reaches at + 5, so s[at + 3] is within bounds by
        // the time it is tested.
        if (oh < 0 || om < 0 || oh > 23 || om > 59 || s[at + 3] != ':') return std::nullopt;
        offset = (s[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    Timestamp t = fromFields(y, mo, d, h, mi, sec);
    if (!t) return t;
    // Local time is ahead of UTC by the offset, so it is taken off: 07:08:09+02:00 becomes
    // 05:08:09.
    return *t - std::chrono::seconds(offset);
}

std::string display(std::chrono::sys_seconds t) {
    std::int64_t secs = t.time_since_epoch().count();
    // Rounds down for times before 1970, which keeps rem between 0 and 86399: second -1 gives day
    // -1 and rem 86399, shown as 23:59. Plain division would give day 0 and a negative time.
    std::int64_t day = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    std::int64_t rem = secs - day * 86400;
    civil c = civilFromDays(day);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d", static_cast<long long>(c.y), c.m,
                  c.d, int(rem / 3600), int(rem / 60 % 60));
    return buf;
}

std::string_view shortCommit(std::string_view commit) {
    return commit.substr(0, 7);
}

// The prefix ends in a slash, so ombrel/x matches while ombrel itself does not.
bool ours(std::string_view path) {
    return std::any_of(std::begin(ownPrefixes), std::end(ownPrefixes),
                       [&](std::string_view p) { return path.starts_with(p); });
}

std::string_view orUnknown(std::string_view v) {
    return v.empty() ? "unknown" : v;
}

std::string Module::commit() const {
    return Modified ? Commit + "+" : Commit;
}

// Reads pieces such as ombrel/x=1a2b3c4d@2024-05-06T07:08:09Z+ joined by semicolons. A piece
// without an equals sign, a commit or a readable time is skipped, and the rest still count.
std::map<std::string, local, std::less<>> parseStamp(std::string_view stamp) {
    std::map<std::string, local, std::less<>> out;
    for (std::string_view piece : split(stamp, ';')) {
        size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view path = piece.substr(0, eq), rest = piece.substr(eq + 1);
        size_t at = rest.find('@');
        if (at == std::string_view::npos || at == 0) continue;
        std::string_view commit = rest.substr(0, at), time = rest.substr(at + 1);
        local l;
        // The mark comes off first because parseRFC3339 refuses trailing text.
        if (time.ends_with('+')) {
            time.remove_suffix(1);
            l.Modified = true;
        }
        l.Time = parseRFC3339(time);
        if (!l.Time) continue;
        l.Commit = std::string(shortCommit(commit));
        out[std::string(path)] = std::move(l);
    }
    return out;
}

// Lowers the number after the last dot by one, so 1.2.4 gives 1.2.3. When that number is missing,
// 0 or too large, v comes back unchanged, and pseudo compares against that to tell that there is
// no earlier release.
std::string previous(std::string_view v) {
    size_t dot = v.rfind('.');
    if (dot == std::string_view::npos) return std::string(v);
    std::string_view tail = v.substr(dot + 1);
    std::uint64_t n = 0;
    size_t i = 0;
    for (; i < tail.size() && tail[i] >= '0' && tail[i] <= '9'; i++) {
        // The bound leaves room for ten times n plus 9, so the next line cannot wrap.
        if (n > (UINT64_MAX - 9) / 10) return std::string(v); // too long to be a release number
        n = n * 10 + unsigned(tail[i] - '0');
    }
    if (i == 0 || n == 0) return std::string(v);
    return std::string(v.substr(0, dot)) + "." + std::to_string(n - 1);
}

// Splits a version that embeds a UTC time and a commit, telling three shapes apart by the part
// before the commit. v0.0.0-20240506070809-abcdef123456 becomes untagged,
// v1.2.4-0.20240506070809-abcdef123456 becomes 1.2.3+, and
// v1.2.3-pre.0.20240506070809-abcdef123456 becomes 1.2.3-pre+. Anything else returns plain, with
// no commit or time.
pseudoVersion pseudo(std::string_view v) {
    if (v.starts_with('v')) v.remove_prefix(1);
    if (v.ends_with("+incompatible")) v.remove_suffix(std::string_view("+incompatible").size());
    pseudoVersion plain{std::string(v), "", std::nullopt};
    std::vector<std::string_view> parts = split(v, '-');
    if (parts.size() <= 2 || parts.back().size() != 12) return plain;
    std::string_view commit = shortCommit(parts.back());
    std::string_view stampPart = parts[parts.size() - 2];
    std::string base;
    for (size_t i = 0; i + 2 < parts.size(); i++) {
        if (i) base += '-';
        base += parts[i];
    }
    std::string label;
    std::string_view stamp;
    if (stampPart.size() == 14) {
        label = "untagged";
        stamp = stampPart;
    } else if (stampPart.size() == 16 && stampPart.starts_with("0.") && previous(base) != base) {
        label = previous(base) + "+";
        stamp = stampPart.substr(2);
    } else {
        size_t at = stampPart.rfind(".0.");
        if (at == std::string_view::npos) return plain;
        label = base + "-" + std::string(stampPart.substr(0, at)) + "+";
        stamp = stampPart.substr(at + 3);
    }
    Timestamp t = parseCompact(stamp);
    // Only a real date confirms the shape; month 13, for example, falls back to the plain text.
    if (!t) return plain;
    return {label, std::string(commit), t};
}

Info From(const BuildRecord* bi, std::string_view name, std::string_view version,
          std::string_view built, std::string_view stamp) {
    Info info;
    info.Name = std::string(name);
    info.Version = std::string(version);
    info.Built = parseRFC3339(built);
    // Name, version and build time do not depend on the record, so they are set before a null one
    // ends the work.
    if (!bi) return info;
    info.Path = bi->Path;
    for (auto& s : bi->Settings) {
        if (s.Key == "vcs.time") {
            if (Timestamp t = parseRFC3339(s.Value)) info.Time = t;
        } else if (s.Key == "vcs.modified") {
            info.Modified = s.Value == "true";
        } else if (s.Key == "vcs.revision") {
            info.Commit = std::string(shortCommit(s.Value));
        }
    }
    auto locals = parseStamp(stamp);
    // The record's own revision wins. Without one the stamp supplies commit, time and modified
    // flag together, so they describe the same commit even if vcs.time was set.
    if (auto it = locals.find(info.Path); it != locals.end() && info.Commit.empty()) {
        info.Commit = it->second.Commit;
        info.Time = it->second.Time;
        info.Modified = it->second.Modified;
    }
    for (auto& dep : bi->Deps) {
        if (!ours(dep.Path)) continue;
        Module m;
        m.Path = dep.Path;
        size_t slash = dep.Path.rfind('/');
        m.Name = slash == std::string::npos ? dep.Path : dep.Path.substr(slash + 1);
        // A replacement decides the version, and so whether the module is local, while path and
        // name stay those of the original.
        std::string v = dep.Replace ? dep.Replace->Version : dep.Version;
        if (v.empty() || v == "(devel)") {
            m.Local = true;
            if (auto it = locals.find(dep.Path); it != locals.end()) {
                m.Commit = it->second.Commit;
                m.Time = it->second.Time;
                m.Modified = it->second.Modified;
            }
        } else {
            pseudoVersion p = pseudo(v);
            m.Version = p.version;
            m.Commit = p.commit;
            m.Time = p.time;
        }
        info.Deps.push_back(std::move(m));
    }
    return info;
}

std::string Info::Line() const {
    std::string s = Name + " version: " + std::string(orUnknown(Version));
    if (std::string c = commit(); !c.empty()) s += " (" + c + ")";
    if (Built) s += " built: " + display(*Built);
    return s;
}

// width covers the name and its colon. A longer name gets no padding, as a negative count cast to
// size_t would be huge.
std::string row(int width, const Module& m) {
    std::string name = m.Name + ":";
    int pad = width - textWidth(name);
    std::string s = "  " + name + std::string(size_t(std::max(pad, 0)), ' ') + " ";
    s += m.Local ? std::string_view("(workspace)") : orUnknown(m.Version);
    if (std::string c = m.commit(); !c.empty()) s += " (" + c + ")";
    if (m.Time) s += " " + display(*m.Time);
    return s;
}

// The widest name among the application and its dependencies sets the column, plus one for the
// colon, so that row lines up the versions.
std::string Info::Verbose() const {
    int width = textWidth(Name);
    for (auto& d : Deps) width = std::max(width, textWidth(d.Name));
    width++;
    std::string s = "Application:\n" + row(width, *this);
    if (Built) s += ", built " + display(*Built);
    s += "\n";
    if (!Deps.empty()) {
        s += "Dependencies:\n";
        for (auto& d : Deps) s += row(width, d) + "\n";
    }
    return s;
}

Info Read(std::string_view name, std::string_view version) {
    return From(embeddedRecord(), name, version, buildTime, buildStamp);
}

std::string_view Version() {
    return versionText;
}
std::string Line() {
    return Read("ombrel", versionText).Line();
}
std::string Verbose() {
    return Read("ombrel", versionText).Verbose();
}

} // namespace fendral::buildinfo
