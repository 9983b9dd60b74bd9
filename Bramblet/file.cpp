/*
 * Turns file names and the user's choices into loaded, saved or printed text. Commands that would
 * replace the text first ask about unsaved changes, then take a path from the file dialog and hand
 * it to the load or save routine. Reads, writes and stats go through the files service, which may
 * be null and which also picks slash or Windows naming; the path functions work on the text of a
 * name alone. A load or save settles the bytes first and only then updates the shared name,
 * folder, stat and recovery state, so a failed read or write leaves the old identity in place.
 */
#include "Bramblet/file.hpp"

#include <algorithm>
#include <new>

#include "Bramblet/dialog.hpp"
#include "Bramblet/editor.hpp"
#include "libfendral/digest.hpp"
#include "libfendral/utf8.hpp"

namespace bramblet {

namespace paths {

namespace {

// Under slash rules a backslash is an ordinary character of a name; under Windows rules both
// characters separate.
bool isSep(char c, rules r) {
    return c == '/' || (!r.slash && c == '\\');
}

char sepOf(rules r) {
    return r.slash ? '/' : '\\';
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Cleans the part after the volume name: separators joined, "." dropped, ".." applied (never
// above the root of a rooted path, kept at the front of a relative one).
std::string cleanTail(std::string_view p, rules r) {
    char sep = sepOf(r);
    // Whether the path is rooted is read before the split, since the split throws every separator
    // away.
    bool rooted = !p.empty() && isSep(p[0], r);
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && isSep(p[i], r)) ++i;
        size_t j = i;
        while (j < p.size() && !isSep(p[j], r)) ++j;
        auto el = p.substr(i, j - i);
        i = j;
        if (el.empty() || el == ".") continue;
        if (el == "..") {
            // A ".." cancels a real name before it but never another "..". The relative
            // "a/../../b" pushes a, pops it, keeps the second ".." and ends as "../b"; the rooted
            // "/../b" ends as "/b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(el);
            }
            continue;
        }
        parts.push_back(el);
    }
    std::string out = rooted ? std::string(1, sep) : std::string();
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out.push_back(sep);
        out.append(parts[k]);
    }
    return out;
}

} // namespace

std::string_view volume(std::string_view p) {
    // The letter test keeps a name such as "1:x" from being read as one on a drive.
    if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return p.substr(0, 2);
    // \\host\share
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (p.size() >= 5 && sep(p[0]) && sep(p[1]) && !sep(p[2])) {
        size_t i = 2;
        while (i < p.size() && !sep(p[i])) ++i;
        // A host alone is no volume: the separator after it must be followed by at least one
        // character of a share name. The size test above keeps the subtraction from wrapping.
        if (i >= p.size() - 1 || sep(p[i + 1])) return {};
        ++i;
        while (i < p.size() && !sep(p[i])) ++i;
        // The separator after the share is left out. For "\\host\share\x" the scan stops at 6
        // after the host and at 12 after the share, so the first 12 characters come back.
        return p.substr(0, i);
    }
    return {};
}

std::string clean(std::string_view p, rules r) {
    // Slash rules know no volumes, so "C:" is then part of an ordinary name.
    std::string_view vol = r.slash ? std::string_view() : volume(p);
    std::string out(vol);
    if (!r.slash)
        for (char& c : out)
            if (c == '/') c = '\\';
    std::string tail = cleanTail(p.substr(vol.size()), r);
    // A share name is always rooted.
    if (vol.size() > 2 && tail.empty()) tail = "\\";
    // An empty result is never returned: "" and "a/.." both become ".".
    if (tail.empty() && vol.empty()) return ".";
    // A drive without a root stays relative to that drive: "C:" becomes "C:.", while "C:\" keeps
    // its root as the tail.
    if (tail.empty() && vol.size() == 2) return out + ".";
    return out + tail;
}

std::string dir(std::string_view p, rules r) {
    std::string_view vol = r.slash ? std::string_view() : volume(p);
    // The scan back to the last separator stops at the volume, so a share name is never taken for
    // the last element. In "C:\a\b.txt" it leaves "\a\", which clean turns into "\a", giving
    // "C:\a".
    size_t i = p.size();
    while (i > vol.size() && !isSep(p[i - 1], r)) --i;
    std::string head(vol);
    std::string rest = clean(p.substr(vol.size(), i - vol.size()), r);
    if (r.slash) return rest;
    // The folder of a share's root is that root.
    if (rest == "." && vol.size() > 2) rest = "\\";
    // clean of an empty tail is "."; with a volume the result keeps it.
    if (!vol.empty()) {
        for (char& c : head)
            if (c == '/') c = '\\';
        return head + rest;
    }
    return rest;
}

// Trailing separators go first, so "a/b/" gives "b". A name that is nothing but separators, or
// under Windows rules nothing but a volume, gives a single separator.
std::string base(std::string_view p, rules r) {
    if (p.empty()) return ".";
    while (!p.empty() && isSep(p.back(), r)) p.remove_suffix(1);
    if (!r.slash) p = p.substr(volume(p).size());
    size_t i = p.size();
    while (i > 0 && !isSep(p[i - 1], r)) --i;
    p = p.substr(i);
    if (p.empty()) return std::string(1, sepOf(r));
    return std::string(p);
}

// Empty parts add no separator, so an empty folder joined with "x" gives "x" and not a rooted
// name. With no part left the result is "", where clean would have made it ".".
std::string join(const std::vector<std::string_view>& parts, rules r) {
    std::string s;
    bool any = false;
    for (auto part : parts) {
        if (part.empty()) continue;
        if (any) s.push_back(sepOf(r));
        s.append(part);
        any = true;
    }
    if (!any) return "";
    return clean(s, r);
}

bool isAbs(std::string_view p, rules r) {
    if (r.slash) return !p.empty() && p[0] == '/';
    // A drive prefix is enough, even with no separator after it, so fileDialog does not put its
    // folder in front of "C:x".
    if (p.size() >= 2 && p[1] == ':') return true;
    auto vol = volume(p);
    return vol.size() > 2;
}

} // namespace paths

namespace {

// Folds ASCII letters only; an accented capital differs from its small form in a pattern.
char32_t lowerRune(char32_t c) {
    return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
}

// Works on UTF-8 bytes: those of a multi-byte character lie outside A to Z and pass unchanged.
std::string lowerBytes(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Shell wildcard over the whole name: "*", "?" and "[...]" with ranges and "^"; no escape.
// A malformed set makes the pattern match nothing.
bool globMatch(std::u32string_view p, std::u32string_view n) {
    // One backtrack point is enough: a later star replaces an earlier one. starN is where the text
    // taken by that star ends.
    size_t pi = 0, ni = 0, starP = std::u32string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == U'*') {
            starP = pi++;
            starN = ni;
            continue;
        }
        if (pi < p.size() && p[pi] == U'[') {
            size_t j = pi + 1;
            bool neg = j < p.size() && p[j] == U'^';
            if (neg) ++j;
            bool hit = false, first = true;
            // A "]" straight after the opening, or after "^", is a member of the set and not its
            // end, so "[]a]" holds "]" and "a".
            while (j < p.size() && (first || p[j] != U']')) {
                first = false;
                char32_t lo = p[j], hi = lo;
                // A "-" makes a range only with a character other than "]" after it; in "[a-]"
                // both "a" and "-" stand for themselves.
                if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
                    hi = p[j + 2];
                    j += 3;
                } else {
                    ++j;
                }
                if (n[ni] >= lo && n[ni] <= hi) hit = true;
            }
            // The set ran to the end of the pattern without its closing bracket.
            if (j >= p.size()) return false;
            if (hit != neg) {
                pi = j + 1;
                ++ni;
                continue;
            }
        } else if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
            continue;
        }
        // On a mismatch the last star takes one more character and matching resumes behind it.
        // With "*ab" on "aab", the "b" fails at the second "a", the star takes the first "a", and
        // the rest then matches.
        if (starP == std::u32string_view::npos) return false;
        pi = starP + 1;
        ni = ++starN;
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    // The name is used up here, so what is left of the pattern may only be stars: "ab*" matches
    // "ab".
    return pi == p.size();
}

std::u32string lowerText(std::string_view s) {
    auto t = fendral::decodeUtf8(s);
    for (auto& c : t) c = lowerRune(c);
    return t;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// A single "&" in a label marks its hot key, so a folder called "a & b" has to be shown from "a &&
// b".
std::string doubleAmps(std::string_view s) {
    std::string out;
    for (char c : s) {
        out.push_back(c);
        if (c == '&') out.push_back('&');
    }
    return out;
}

// The last element of a name under either convention: after the last slash, backslash or colon.
std::string lastElement(std::string_view name) {
    auto at = name.find_last_of("/\\:");
    return std::string(at == std::string_view::npos ? name : name.substr(at + 1));
}

void setField(item& it, std::string_view text, bool selected) {
    it.text = fendral::decodeUtf8(text);
    // The cursor goes after the last character, and the field scrolls just far enough to keep it
    // in view: 50 characters in a field 46 wide give an offset of 5, leaving 45 characters and the
    // cursor.
    it.cur = static_cast<int>(it.text.size());
    it.off = it.w > 0 && it.cur >= it.w ? it.cur - it.w + 1 : 0;
    it.selAll = selected;
}

} // namespace

std::string describe(const fendral::Error& err) {
    if (err.is(fendral::Errc::notExist)) return "Path not found";
    if (err.is(fendral::Errc::permission)) return "Permission denied";
    return err.text();
}

bool wildMatch(std::string_view pattern, std::string_view name) {
    // Matched literally "*.*" would need a dot in the name and would hide a file such as "README".
    if (pattern == "*.*" || pattern == "*") return true;
    return globMatch(lowerText(pattern), lowerText(name));
}

// ---- Paths under the file service's naming rules ----

paths::rules Editor::pathRules() const {
    // Without a file service the rules are the Windows ones, although the default of the struct is
    // slash rules.
    return {files && files->SlashNames()};
}
std::string Editor::pathDir(std::string_view p) const {
    return paths::dir(p, pathRules());
}
std::string Editor::pathBase(std::string_view p) const {
    return paths::base(p, pathRules());
}
std::string Editor::pathClean(std::string_view p) const {
    return paths::clean(p, pathRules());
}
std::string Editor::pathJoin(std::string_view dir, std::string_view name) const {
    return paths::join({dir, name}, pathRules());
}
bool Editor::pathIsAbs(std::string_view p) const {
    return paths::isAbs(p, pathRules());
}

// ---- Loading and saving ----

format Editor::newFormat() const {
    format f;
    f.crlf = opts.CRLF;
    f.finalNL = true;
    f.fresh = true;
    return f;
}

// Needs files to be set; both callers test it. Puts the decoded text and its format in place, but
// leaves name, folder and stat to the caller.
Status Editor::loadFile(const std::string& path) {
    try {
        auto data = files->ReadFile(path);
        // Returns before the buffer is touched, so a failed read keeps the text being edited.
        if (!data) return fendral::fail(data.error());
        // What a copy resting on the file needs: only for a large file, read as UTF-8 (whose
        // lines encode back to the very bytes read), with a store that keeps such copies.
        auto* journal = recoveryStore ? recoveryStore->Journal() : nullptr;
        std::optional<fendral::RecoveryBase> base;
        if (journal && journal->RestsOnFiles() && data->size() >= restFrom)
            base = fendral::RecoveryBase{
                .file = path, .size = data->size(), .hash = fendral::quickHash(*data)};
        // The bytes are moved away here, which is why their size and hash are taken above.
        auto d = decodeFile(std::move(*data));
        SetText(std::move(d.text));
        file.fmt = d.fmt;
        if (base && d.fmt.enc == encoding::utf8) {
            loaded.set = true;
            loaded.base = std::move(*base);
            // Taken from the buffer after SetText, so that these are the lines of the file just
            // read.
            loaded.lines = buf->lines;
            loaded.fmt = d.fmt;
        }
        return {};
    } catch (const std::bad_alloc&) {
        // Whatever the load had taken is given back as the stack unwinds.
        return fendral::fail(fendral::Errc::other, path + ": out of memory");
    }
}

Status Editor::Open(std::string_view name) {
    if (!files) return fendral::fail(fendral::Errc::unsupported, "Nowhere to read the file from");
    auto abs = files->Abs(name);
    if (!abs) return fendral::fail(abs.error());
    if (auto st = loadFile(*abs); !st) {
        // A missing file is no error here: the editor starts with an empty text under that name,
        // and the first save creates it. Any other failure goes back to the caller.
        if (!st.error().is(fendral::Errc::notExist)) return st;
        SetText("");
        file.fmt = newFormat();
    }
    file.name = *abs;
    file.readOnly = false;
    file.dir = pathDir(*abs);
    noteStat(*abs);
    checkRecovery();
    return {};
}

void Editor::newFile() {
    SetText("");
    file.name.clear();
    file.known = false;
    file.readOnly = false;
    recovery = recoveryState{};
    file.fmt = newFormat();
}

// The flag is cleared first, so a failed stat leaves no old information to compare with, and
// changedOnDisk then answers false.
void Editor::noteStat(const std::string& name) {
    file.known = false;
    if (!files) return;
    if (auto info = files->Stat(name)) {
        file.info = *info;
        file.known = true;
    }
}

bool Editor::isFile(const std::string& name) const {
    if (file.name.empty()) return false;
    // Equal text settles it without asking the service; SameFile covers two spellings of one file.
    return name == file.name || (files && files->SameFile(name, file.name));
}

// Answers true only for the file being edited, when its stat was known and a new one can be had
// and differs. Saving under another name is never stopped by it.
bool Editor::changedOnDisk(const std::string& name) {
    if (!files || !file.known || !isFile(name)) return false;
    auto info = files->Stat(name);
    return info && !(*info == file.info);
}

bool Editor::exists(const std::string& name) {
    if (!files) return false;
    auto info = files->Stat(name);
    if (info) return true;
    // A service that cannot stat is asked for the file itself.
    return info.error().is(fendral::Errc::unsupported) && files->ReadFile(name).has_value();
}

// Returns true only once the text is written. A refused question or a failed write returns early,
// with the name and the dirty flag as they were.
bool Editor::saveTo(const std::string& name) {
    if (!files) {
        msgBox("", {"Nowhere to save the file"}, {"OK", "&Help"});
        return false;
    }
    // A text that never had a name and still has the default format takes the line ends set in the
    // options.
    if (file.name.empty() && file.fmt == format{}) file.fmt = newFormat();
    if (changedOnDisk(name) &&
        msgBox("", {"The file has changed on disk since it was read. Save anyway?"},
               {"&Yes", "&No", "Cancel"}) != "yes")
        return false;
    // Encoded as it is written, a block at a time: a large text is never held twice.
    auto bytes = buf->Encoded(file.fmt);
    // The last argument is false on the first try, so a read-only file comes back as an error;
    // only after the user agrees is the write repeated with true.
    auto st = files->WriteFileInPieces(name, bytes, false);
    if (!st && st.error().is(fendral::Errc::readOnly)) {
        if (msgBox("", {"The file is read-only. Save it anyway?"}, {"&Yes", "&No"}) != "yes")
            return false;
        st = files->WriteFileInPieces(name, bytes, true);
    }
    if (!st) {
        msgBox("", {describe(st.error())}, {"OK", "&Help"});
        return false;
    }
    // What the save left on disk, taken before anything else can wait (the copies' thread), so
    // that a change made by another program right after it is seen at the next save.
    std::string old = file.name; // name may be file.name itself
    // Must be asked before file.name is overwritten, or the new name would be compared with
    // itself.
    bool same = isFile(name);
    // The file read is not there any more: no copy rests on it.
    loaded = loadedFile{};
    std::string oldOwn = recovery.own;
    file.name = name;
    // Records the stat left by this very write; with the old one the next save would warn of a
    // change on disk.
    noteStat(name);
    if (!same) {
        // After a save under another name the recovery copy kept for the old one is dropped too,
        // under the copy's own name where it has one.
        removeRecovery(oldOwn.empty() ? old : oldOwn);
        // Another file now, not the other session's.
        recovery.running = 0;
        recovery.own.clear();
        file.readOnly = false;
    }
    removeRecovery(name);
    recovery.offered = false;
    file.dir = pathDir(name);
    // The undo state just written becomes the clean one.
    undo.clean = undo.state;
    undo.kind.clear();
    dirty = false;
    return true;
}

bool Editor::saveAs() {
    auto path = fileDialog(false);
    if (path.empty()) return false;
    // Saving onto the file being edited skips this question; saveTo still asks when that file has
    // changed on disk.
    if (!isFile(path) && exists(path) &&
        msgBox("", {"File already exists. Overwrite?"}, {"&Yes", "&No"}) != "yes")
        return false;
    return saveTo(path);
}

// True means the caller may give up the current text: it had no changes, the user chose No, or the
// save went through. Cancel, or a save that failed or was called off, gives false.
bool Editor::askSave() {
    if (!dirty) return true;
    auto id =
        msgBox("", {"Loaded file is not saved. Save it now?"}, {"&Yes", "&No", "Cancel", "&Help"});
    if (id == "no") return true;
    if (id == "yes") return file.name.empty() ? saveAs() : saveTo(file.name);
    return false;
}

// ---- Commands ----

void Editor::cmdNew() {
    if (!askSave()) return;
    // The changes given up have no copy left to offer, as on quitting.
    if (!recovery.offered) removeRecovery(file.name);
    // Comes after the copy is removed, since it clears the name the copy is found by.
    newFile();
}

void Editor::cmdOpen() {
    if (!askSave()) return;
    if (!recovery.offered) removeRecovery(file.name);
    auto path = fileDialog(true);
    if (path.empty() || !files) return;
    // Unlike Open, a missing file is reported and does not start an empty text.
    if (auto st = loadFile(path); !st) {
        msgBox("",
               {st.error().is(fendral::Errc::notExist) ? "File not found" : describe(st.error())},
               {"OK", "&Help"});
        return;
    }
    file.name = path;
    file.readOnly = false;
    file.dir = pathDir(path);
    noteStat(path);
    // The recovery state is worked out for the new name and stat first, then offered to the user.
    checkRecovery();
    offerRecovery();
}

void Editor::cmdSave() {
    if (file.name.empty()) {
        saveAs();
    } else if (ReadOnly()) {
        msgBox("", {"File is read-only. Use Save As to write it under another name."},
               {"OK", "&Help"});
    } else {
        saveTo(file.name);
    }
}

void Editor::cmdSaveAs() {
    saveAs();
}

void Editor::cmdExit() {
    if (askSave()) quit = true;
}

// The Help button ends the Print dialog like Cancel; F1 shows the topic.
void Editor::cmdPrint() {
    dialog d;
    d.title = "Print";
    d.w = 42;
    d.h = 9;
    d.help = "Print";
    // Kept as a reference because the choice is read from the item after the dialog has run. The
    // selection is the preset when there is one, otherwise the whole document.
    item& w = d.add(
        optionsItem(3, 1, "what", {"&Selected Text Only", "&Complete Document"}, hasSel() ? 0 : 1));
    d.buttons({"OK", "Cancel", "&Help"});
    if (runDialog(d).first != "ok") return;
    std::string text = w.choice == 1 ? buf->String() : Selection();
    if (!opts.Printer) {
        msgBox("", {"no printer is set up"}, {"OK", "&Help"});
        return;
    }
    if (auto st = opts.Printer->Print(text); !st)
        msgBox("", {"Printing failed: " + st.error().text()}, {"OK", "&Help"});
}

// ---- The file dialog ----

std::string Editor::fileDialog(bool open) {
    // The folder and pattern are working copies; they go back to the editor only on OK, so Cancel
    // forgets any browsing.
    std::string folder = file.dir;
    if (folder.empty() && files) {
        if (auto a = files->Abs(".")) folder = *a;
    }
    std::string pattern = file.spec.empty() ? "*.*" : file.spec;
    std::string result;

    dialog d;
    d.title = open ? "Open" : "Save As";
    d.w = 64;
    d.h = open ? 19 : 17;
    d.help = d.title;
    d.add(labelItem(1, 1, "File &Name:"));
    item& name = d.add(textItem(14, 1, 46, 255, "name"));
    item& where = d.add(labelItem(1, 3, ""));
    item* fileList = nullptr;
    if (open) {
        d.add(labelItem(9, 4, "&Files"));
        fileList = &d.add(listItem(2, 6, 34, 8, "files"));
    }
    d.add(labelItem(open ? 42 : 22, 4, "&Dirs/Drives"));
    item& dirList = d.add(listItem(open ? 40 : 20, 6, 18, open ? 8 : 6, "dirs"));
    d.buttons({"OK", "Cancel", "&Help"});

    setField(name, open ? pattern : (file.name.empty() ? "" : lastElement(file.name)), true);

    auto refresh = [&] {
        auto shown = fendral::decodeUtf8(folder);
        // With a width of 64 there is room for 60 characters; a longer path is shown as "..." and
        // its last 57, since the end tells more.
        int room = d.w - 4;
        if (static_cast<int>(shown.size()) > room)
            shown = U"..." + shown.substr(shown.size() - (d.w - 7));
        where.label = doubleAmps(fendral::encodeUtf8(shown));
        std::vector<std::string> dirs, names;
        if (files) {
            auto [ents, err] = files->ReadDir(folder);
            for (auto& e : ents) {
                // Folders are listed whatever the pattern, so that one can still move through
                // them.
                if (e.Dir) {
                    dirs.push_back(e.Name);
                } else if (wildMatch(pattern, e.Name)) {
                    names.push_back(e.Name);
                }
            }
        }
        auto byLower = [](const std::string& a, const std::string& b) {
            return lowerBytes(a) < lowerBytes(b);
        };
        std::sort(dirs.begin(), dirs.end(), byLower);
        std::sort(names.begin(), names.end(), byLower);
        // Added after sorting, so ".." stays on top and the drives at the end. A root is its own
        // parent and gets no "..".
        if (pathDir(folder) != folder) dirs.insert(dirs.begin(), "..");
        if (files) {
            for (auto drive : files->Drives()) {
                if (!drive.empty() && drive.back() == ':') drive.pop_back();
                dirs.push_back("[-" + drive + "-]");
            }
        }
        if (fileList) {
            fileList->list = std::move(names);
            // The new lists may be shorter, and an old pick could point past the end.
            fileList->pick = fileList->ltop = 0;
        }
        dirList.list = std::move(dirs);
        dirList.pick = dirList.ltop = 0;
    };

    // Takes a typed or picked name: true when it was recorded as the result.
    auto accept = [&](std::string_view raw) {
        std::string text = trim(raw);
        if (text.empty()) return false;
        // Turns a drive entry back into a path: "[-C-]" loses two characters at each end and
        // becomes "C:\".
        if (text.size() >= 4 && text.starts_with("[-") && text.ends_with("-]"))
            text = text.substr(2, text.size() - 4) + ":\\";
        if (!pathIsAbs(text)) text = pathJoin(folder, text);
        std::string last = pathBase(text);
        if (last.find_first_of("*?") == std::string::npos) {
            auto [ents, err] = files ? files->ReadDir(text)
                                     : std::pair<std::vector<FileEntry>, std::optional<Error>>{
                                           {}, Error(fendral::Errc::unsupported, "no files")};
            // Trying to list the name tells files from folders: an error with no entries means a
            // file name, existing or not, while an empty folder lists without error and is
            // entered.
            if (err && ents.empty()) {
                result = text;
                return true;
            }
            folder = pathClean(text);
            // In Save As the field keeps the file name while the user changes folders.
            if (open) setField(name, pattern, true);
        } else {
            folder = pathDir(text);
            pattern = last;
            setField(name, pattern, true);
        }
        refresh();
        return false;
    };

    // False only when accept recorded a result, which the loop below then finds without accepting
    // the text again.
    name.onEnter = [&] { return !accept(fendral::encodeUtf8(name.text)); };
    if (fileList) {
        fileList->onEnter = [&] {
            if (fileList->list.empty()) return true;
            return !accept(fileList->list[fileList->pick]);
        };
        fileList->onPick = [&] { setField(name, fileList->list[fileList->pick], false); };
    }
    dirList.onEnter = [&] {
        if (!dirList.list.empty()) accept(dirList.list[dirList.pick]);
        return true;
    };

    refresh();
    for (;;) {
        auto id = runDialog(d).first;
        if (id == "ok") {
            // OK on a folder or a pattern only moves the listing, so the dialog runs again with
            // the refreshed lists.
            if (!result.empty() || accept(fendral::encodeUtf8(name.text))) {
                file.dir = folder;
                file.spec = pattern;
                return result;
            }
            continue;
        }
        if (id == "help") {
            helpFor(d.title);
            continue;
        }
        return "";
    }
}

} // namespace bramblet
