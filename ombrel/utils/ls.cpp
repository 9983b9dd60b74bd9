// ls: lists folders and files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "libfendral/ioblock.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/utils/fileops.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

using fendral::FileInfo;
using fendral::FileType;

// Sorts the operands into folders and everything else, prints the second group first, then lists
// the folders one after another. utilLs reads the options and fills both groups; lsRun carries
// what the folder listings share, such as the output buffer, the exit status and whether a blank
// line is due. Its listDir takes a short path through names alone when no flag needs file details,
// and otherwise builds lsEntry records for sortLs and lsLines. With -R both paths print a folder
// in full before going down into its subfolders. An operand or folder that cannot be read sets the
// status to 2 and the rest is still listed.
const utilRecord lsRecord{.name = "ls",
                          .entry = utilLs,
                          .group = "coreutils",
                          .usage = "ls [-1AadFlRrSt] [file...]",
                          .summary = "List a folder's files",
                          .system = true,
                          .failStatus = 2};

namespace {

// name is printed and sorted by: the operand as typed, or the bare name inside a folder. full is
// the path used to reach the file.
struct lsEntry {
    std::string name;
    std::string full;
    fendral::FileInfo fi;
};

struct lsFlags {
    bool a = false, A = false, d = false, l = false, F = false, r = false, R = false, t = false,
         S = false;
};

// -t is looked at before -S, and equal times or sizes fall back to the name. -r turns the finished
// order round, ties included: two files of equal size come out as b, a instead of a, b.
void sortLs(std::vector<lsEntry>& es, const lsFlags& f) {
    std::stable_sort(es.begin(), es.end(), [&](const lsEntry& x, const lsEntry& y) {
        if (f.t && x.fi.modTime != y.fi.modTime) return x.fi.modTime > y.fi.modTime;
        if (f.S && x.fi.size != y.fi.size) return x.fi.size > y.fi.size;
        return x.name < y.name;
    });
    if (f.r) std::reverse(es.begin(), es.end());
}

// Slot 0 is the type, slots 1 to 9 the permission bits from 0400 down to 01. The set-id and sticky
// bits then overwrite the execute slots, with a capital where execute is off, so they must come
// after the loop: 04755 gives -rwsr-xr-x and 04644 gives -rwSr--r--.
std::string modeString(const fendral::FileMode& m) {
    std::string s = "----------";
    switch (m.type) {
    case fendral::FileType::dir:
        s[0] = 'd';
        break;
    case fendral::FileType::symlink:
        s[0] = 'l';
        break;
    case fendral::FileType::namedPipe:
        s[0] = 'p';
        break;
    case fendral::FileType::socket:
        s[0] = 's';
        break;
    case fendral::FileType::charDevice:
        s[0] = 'c';
        break;
    case fendral::FileType::device:
        s[0] = 'b';
        break;
    default:
        break;
    }
    static const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (m.perm & (0400u >> i)) s[static_cast<size_t>(i + 1)] = letters[i];
    if (m.perm & 04000) s[3] = (m.perm & 0100) ? 's' : 'S';
    if (m.perm & 02000) s[6] = (m.perm & 010) ? 's' : 'S';
    if (m.perm & 01000) s[9] = (m.perm & 01) ? 't' : 'T';
    return s;
}

std::string lsName(const lsEntry& e, const lsFlags& f) {
    if (!f.F) return e.name;
    const auto& m = e.fi.mode;
    // Folders and links are tested before the execute bits, which they usually carry too;
    // otherwise a folder with mode 0755 would get * instead of /.
    if (m.isDir()) return e.name + "/";
    if (m.isSymlink()) return e.name + "@";
    if (m.perm & 0111) return e.name + "*";
    if (m.type == fendral::FileType::namedPipe) return e.name + "|";
    return e.name;
}

std::string lsDate(fendral::Time t, std::int64_t now) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::int64_t secs =
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    // duration_cast cuts toward zero, so half a second before 1970 gives 0; -500000000 differs
    // from 0 * 1000000000, and secs becomes -1. A time on the exact second is left as it is.
    if (t.time_since_epoch().count() < 0 && secs * 1000000000 != t.time_since_epoch().count())
        --secs; // floor for times before 1970
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &tt) != 0) tm = std::tm{};
#else
    if (!localtime_r(&tt, &tm)) tm = std::tm{};
#endif
    char buf[32];
    const char* mon = months[tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0];
    // Times older than 182 days or more than an hour ahead show the year instead of the clock.
    // Both layouts are 12 characters wide for a four-digit year, so lsLines need not pad the date.
    if (secs < now - 182LL * 86400 || secs > now + 3600)
        std::snprintf(buf, sizeof buf, "%s %2d  %4d", mon, tm.tm_mday, tm.tm_year + 1900);
    else
        std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d", mon, tm.tm_mday, tm.tm_hour, tm.tm_min);
    return buf;
}

// Counts the bytes that are not UTF-8 continuation bytes, so a two-byte letter adds 1. It measures
// characters, not screen cells.
size_t textWidth(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xc0) != 0x80) ++n;
    return n;
}

void pad(std::string& out, size_t n) {
    out.append(n, ' ');
}

// links reads a symbolic link's target for the long form; null when it is not wanted.
void lsLines(fendral::BufWriter& out, const std::vector<lsEntry>& es, const lsFlags& f,
             std::int64_t now, fendral::Files* links) {
    if (!f.l) {
        for (const auto& e : es) {
            out.write(lsName(e, f));
            out.put('\n');
        }
        return;
    }
    struct row {
        std::string owner, group, size, date;
    };
    std::vector<row> rows;
    rows.reserve(es.size());
    size_t wo = 0, wg = 0, ws = 0;
    for (const auto& e : es) {
        auto [o, g] = fendral::FileOwner(e.fi);
        row r{std::move(o), std::move(g), std::to_string(e.fi.size), lsDate(e.fi.modTime, now)};
        wo = std::max(wo, textWidth(r.owner));
        wg = std::max(wg, textWidth(r.group));
        ws = std::max(ws, r.size.size());
        rows.push_back(std::move(r));
    }
    std::string line;
    for (size_t i = 0; i < es.size(); ++i) {
        const row& r = rows[i];
        line = modeString(es[i].fi.mode);
        line += " 1 ";
        line += r.owner;
        // Owner and group are padded on the right, the size on the left: with wo at 5, bob gets 5
        // - 3 + 1 = 3 spaces, the last being the gap between columns.
        pad(line, wo - textWidth(r.owner) + 1);
        line += r.group;
        pad(line, wg - textWidth(r.group) + 1);
        pad(line, ws - r.size.size());
        line += r.size;
        line += ' ';
        line += r.date;
        line += ' ';
        line += lsName(es[i], f);
        if (es[i].fi.mode.isSymlink() && links) {
            if (auto to = links->Readlink(es[i].full)) {
                line += " -> ";
                line += *to;
            }
        }
        line += '\n';
        out.write(line);
    }
}

// One value serves the whole command, recursion included, so first and status carry over from
// folder to folder and dates are judged against the same now. headers and first must be set before
// the first listDir call.
struct lsRun {
    Shell& sh;
    lsFlags f;
    fendral::BufWriter& out;
    std::int64_t now;
    bool headers = false;
    bool first = false;
    int status = 0;

    fendral::Files* links() const { return f.l ? &files(sh) : nullptr; }

    // A listing by name alone needs no entry's information: the folder's names and types do.
    void listNames(fendral::Result<std::vector<fendral::DirName>> names, const std::string& display,
                   const std::string& full) {
        if (!names) {
            out.flush();
            utilError(sh, "ls", "cannot open directory '%s': %s", display, errText(names.error()));
            status = 2;
            return;
        }
        if (!f.a && !f.A)
            std::erase_if(*names,
                          [](const fendral::DirName& n) { return n.name.starts_with('.'); });
        // The dots cannot simply go in front: # is 0x23 and . is 0x2e, so a file named #x comes
        // before them.
        if (f.a) {
            for (const char* dot : {".", ".."})
                if (files(sh).Stat(cleanPath(full + "/" + dot)))
                    names->push_back({dot, FileType::dir});
            // The listing comes sorted by name; the dots go in their places.
            std::stable_sort(names->begin(), names->end(),
                             [](const fendral::DirName& x, const fendral::DirName& y) {
                                 return x.name < y.name;
                             });
        }
        if (f.r) std::reverse(names->begin(), names->end());
        for (const auto& n : *names) {
            out.write(n.name);
            out.put('\n');
        }
        if (!f.R) return;
        for (const auto& n : *names) {
            // The two dot entries were added with type dir; going into . would list the same
            // folder again without end.
            if (n.type != FileType::dir || n.name == "." || n.name == "..") continue;
            listDir(cleanPath(display + "/" + n.name), joinPath(full, n.name));
        }
    }

    void listDir(const std::string& display, const std::string& full) {
        if (interrupted(sh)) {
            status = 2;
            return;
        }
        if (!first) out.put('\n');
        first = false;
        if (headers) {
            out.write(display);
            out.write(":\n");
        }
        // These flags need sizes, times, modes or owners, which the short path does not fetch; -R
        // gets by with the type. A result for which cannot() holds falls through to ReadDir, while
        // other errors are reported by listNames.
        if (!f.l && !f.F && !f.t && !f.S) {
            if (auto names = files(sh).ReadDirNames(full); !fendral::cannot(names)) {
                listNames(std::move(names), display, full);
                return;
            }
        }
        auto ents = files(sh).ReadDir(full);
        if (!ents) {
            out.flush();
            utilError(sh, "ls", "cannot open directory '%s': %s", display, errText(ents.error()));
            status = 2;
            return;
        }
        std::vector<lsEntry> list;
        list.reserve(ents->size() + 2);
        if (f.a) {
            for (const char* dot : {".", ".."}) {
                std::string p = cleanPath(full + "/" + dot);
                if (auto fi = files(sh).Stat(p)) list.push_back({dot, p, *fi});
            }
        }
        for (auto& de : *ents) {
            if (!de.name.empty() && de.name[0] == '.' && !f.a && !f.A) continue;
            std::string p = joinPath(full, de.name);
            list.push_back({std::move(de.name), std::move(p), std::move(de.info)});
        }
        ents->clear();
        sortLs(list, f);
        if (f.l) {
            std::int64_t total = 0;
            // Sizes are rounded up to units of 1024 bytes before they are added: 1 byte counts 1,
            // 1025 bytes count 2, an empty file 0.
            for (const auto& e : list) total += (e.fi.size + 1023) / 1024;
            out.write(formatf("total %d\n", static_cast<long long>(total)));
        }
        lsLines(out, list, f, now, links());
        if (!f.R) return;
        for (const auto& e : list) {
            if (!e.fi.IsDir() || e.name == "." || e.name == "..") continue;
            listDir(cleanPath(display + "/" + e.name), e.full);
        }
    }
};

} // namespace

int utilLs(Shell& sh, const argList& args) {
    auto o = parseOptions(sh, "ls", std::span(args).subspan(1), "aAdlFrRtS1");
    if (!o.ok) return 2;
    lsFlags f;
    f.a = o.has('a');
    f.A = o.has('A');
    f.d = o.has('d');
    f.l = o.has('l');
    f.F = o.has('F');
    f.r = o.has('r');
    f.R = o.has('R');
    f.t = o.has('t');
    f.S = o.has('S');
    // Taken from the operands as given, before the default . is added, so ls a b still prints
    // headers when b does not exist.
    bool many = o.operands.size() >= 2;
    if (o.operands.empty()) o.operands.push_back(".");
    stdoutBuffer out(sh);
    lsRun run{sh, f, out,
              std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count()};
    std::vector<lsEntry> filesGroup, dirs;
    for (const auto& op : o.operands) {
        std::string full = sh.resolve(op);
        // A link named as an operand is listed as the link itself in the long form and with -d
        // or -F, unless the name ends in a slash; otherwise it is followed, and a link whose
        // target is missing is still listed.
        bool own = (f.l || f.d || f.F) && !op.ends_with('/');
        auto fi = own ? files(sh).Lstat(full) : files(sh).Stat(full);
        if (!fi && !own) {
            if (auto li = files(sh).Lstat(full); li && li->mode.isSymlink()) fi = std::move(li);
        }
        if (!fi) {
            utilError(sh, "ls", "cannot access '%s': %s", op, errText(fi.error()));
            run.status = 2;
            continue;
        }
        lsEntry e{op, std::move(full), std::move(*fi)};
        (e.fi.IsDir() && !f.d ? dirs : filesGroup).push_back(std::move(e));
    }
    sortLs(filesGroup, f);
    sortLs(dirs, f);
    lsLines(out, filesGroup, f, run.now, run.links());
    run.headers = many || f.R;
    // With no files printed there is nothing to set the first folder apart from, so its leading
    // blank line is dropped.
    run.first = filesGroup.empty();
    for (const auto& d : dirs) run.listDir(d.name, d.full);
    return run.status;
}

} // namespace ombrel
