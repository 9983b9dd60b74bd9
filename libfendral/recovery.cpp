#include "libfendral/recovery.hpp"

#include <charconv>
#include <optional>
#include <set>
#include <span>

#include "libfendral/codec.hpp"
#include "libfendral/digest.hpp"
#include "libfendral/filesave.hpp"
#include "libfendral/io.hpp"

namespace fendral {

namespace {

// A copy with a header starts with NUL, which no text copy of older versions begins with in
// practice; the length after it tells a torn copy from a whole one. Version 2 adds the session
// that writes the copy: its process, that process's start and the editor run.
// Version 3 rests on the file it was read from: after the session, the size and hash of the
// bytes read, their number of lines and the length of the file's name, then that name and LF.
constexpr std::string_view magic1{"\0ombrel-copy 1 ", 15}, magic2{"\0ombrel-copy 2 ", 15},
    magic3{"\0ombrel-copy 3 ", 15};

// A copy of version 2 ends with this mark: after its text, and after each change added to it in
// place of the mark before, so that a copy cut anywhere, a change's end included, lacks it.
constexpr std::string_view endMark{"\0end\n", 5};

Error copyError(const std::string& path, std::string what) {
    return PathError("read", path, Error(Errc::invalid, std::move(what)));
}

} // namespace

// A change record: NUL, "c", the first line, the number of lines replaced and the length of
// the new lines' bytes, then those bytes.
constexpr std::string_view changeMagic{"\0c ", 3};

std::string RecoveryHeader(std::uint64_t n, const EditSession& by) {
    return std::string(magic2) + std::to_string(n) + " " + std::to_string(by.pid) + " " +
           std::to_string(by.start) + " " + std::to_string(by.run) + "\n";
}

std::string RecoveryBaseHeader(const RecoveryBase& base, const EditSession& by) {
    return std::string(magic3) + std::to_string(base.size) + " " + std::to_string(by.pid) + " " +
           std::to_string(by.start) + " " + std::to_string(by.run) + " " +
           std::to_string(base.hash) + " " + std::to_string(base.lines) + " " +
           std::to_string(base.file.size()) + "\n" + base.file + "\n";
}

std::string RecoveryEndMark() {
    return std::string(endMark);
}

std::string RecoveryChangeHeader(std::uint64_t first, std::uint64_t deleted, std::uint64_t n) {
    return std::string(changeMagic) + std::to_string(first) + " " + std::to_string(deleted) + " " +
           std::to_string(n) + "\n";
}

namespace {

// Reads blank-separated decimal numbers from s at i up to a LF; false when malformed or cut.
bool numbers(std::string_view s, size_t& i, std::span<std::uint64_t> out) {
    for (size_t k = 0; k < out.size(); ++k) {
        const char* first = s.data() + i;
        auto [end, ec] = std::from_chars(first, s.data() + s.size(), out[k]);
        if (ec != std::errc() || end == first) return false;
        i = size_t(end - s.data());
        char want = k + 1 < out.size() ? ' ' : '\n';
        if (i >= s.size() || s[i] != want) return false;
        ++i;
    }
    return true;
}

struct header {
    std::uint64_t size = 0;
    EditSession by; // none for version 1
    size_t end = 0; // where the text starts
    // Version 3: the bytes the copy rests on.
    bool based = false;
    std::uint64_t hash = 0, lines = 0;
    std::string file;
};

// The header at the start of data; none when it is malformed or not complete. Without whole,
// the first line is enough (the name of a file a copy rests on is not read).
std::optional<header> parseHeader(std::string_view data, bool whole = true) {
    bool v1 = data.starts_with(magic1), v3 = data.starts_with(magic3);
    if (!v1 && !v3 && !data.starts_with(magic2)) return std::nullopt;
    std::uint64_t v[7] = {};
    size_t i = magic1.size();
    if (!numbers(data, i, std::span<std::uint64_t>(v, v1 ? 1 : v3 ? 7 : 4))) return std::nullopt;
    header h;
    h.size = v[0];
    h.by = {.pid = v[1], .start = v[2], .run = v[3]};
    h.end = i;
    if (!v3) return h;
    h.based = true;
    h.hash = v[4];
    h.lines = v[5];
    if (!whole) return h;
    if (data.size() - i <= v[6] || data[i + v[6]] != '\n') return std::nullopt;
    h.file = std::string(data.substr(i, v[6]));
    h.end = i + v[6] + 1;
    return h;
}

// The lines of text, each with its LF.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// Applies the change records in rest to lines; a record cut short at the end ends them.
Status applyChanges(const std::string& path, std::vector<std::string_view>& lines,
                    std::string_view rest, bool& cut) {
    size_t i = 0;
    while (i < rest.size()) {
        if (!rest.substr(i).starts_with(changeMagic)) {
            // Cut inside a change's marker or inside the end mark.
            if (changeMagic.starts_with(rest.substr(i)) || endMark.starts_with(rest.substr(i))) {
                cut = true;
                break;
            }
            return fail(copyError(path, "the copy is damaged"));
        }
        size_t at = i + changeMagic.size();
        std::uint64_t v[3];
        if (!numbers(rest, at, v)) {
            if (rest.find('\n', i) == std::string_view::npos) { // cut inside the header
                cut = true;
                break;
            }
            return fail(copyError(path, "the copy is damaged"));
        }
        if (rest.size() - at < v[2]) { // cut inside the new lines
            cut = true;
            break;
        }
        if (v[0] > lines.size() || v[1] > lines.size() - v[0])
            return fail(copyError(path, "the copy is damaged: a change outside the text"));
        auto added = linesOf(rest.substr(at, v[2]));
        auto first = lines.begin() + std::ptrdiff_t(v[0]);
        first = lines.erase(first, first + std::ptrdiff_t(v[1]));
        lines.insert(first, added.begin(), added.end());
        i = at + v[2];
    }
    return {};
}

// The lines joined; an empty one (a line of the file a copy rests on, not read) is left out.
std::string joinLines(const std::vector<std::string_view>& lines) {
    std::string out;
    size_t size = 0;
    for (auto l : lines) size += l.size();
    out.reserve(size);
    for (auto l : lines) out += l;
    return out;
}

Result<std::string> applyChanges(const std::string& path, std::string_view base,
                                 std::string_view rest, bool& cut) {
    std::vector<std::string_view> lines = linesOf(base);
    if (auto s = applyChanges(path, lines, rest, cut); !s) return fail(s.error());
    return joinLines(lines);
}

} // namespace

std::string RecoveryDirFor(Files& files, std::string_view home) {
    if (!home.empty()) return CleanPath(std::string(home) + "/.ombrel_recovery");
    if (auto uid = files.UserId()) return "/var/tmp/.ombrel_recovery-" + std::to_string(*uid);
    return "/.ombrel_recovery";
}

std::string RecoveryFolder::name(std::string_view full) const {
    Sha256 h;
    h.update(full);
    auto d = h.digest();
    return dir_ + "/" + hexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), 8));
}

Status RecoveryFolder::checkDir(bool create, bool* made) {
    if (made) *made = false;
    if (create) {
        auto s = files_.Mkdir(dir_, 0700);
        // Made just now by this user, as a folder: nothing else to check.
        if (s) {
            if (made) *made = true;
            return {};
        }
        if (!s.error().is(Errc::exist)) return s;
    }
    auto li = files_.Lstat(dir_);
    if (!li) return fail(li.error());
    if (!li->IsDir())
        return fail(PathError("recovery folder", dir_,
                              Error(Errc::permission, "not a folder of its own (a link?)")));
    if (auto uid = files_.UserId(); uid && li->uid != *uid)
        return fail(PathError("recovery folder", dir_,
                              Error(Errc::permission, "it belongs to another user")));
    return {};
}

Status RecoveryFolder::notAnothers(const std::string& path) {
    auto f = files_.OpenFile(path, open::rdonly | open::nofollow, 0);
    if (!f) return {};
    // The header alone: its first line.
    std::string head;
    char buf[128];
    while (head.size() < 256 && head.find('\n') == std::string::npos) {
        auto n = (*f)->Read(buf);
        if (!n || *n == 0) break;
        head.append(buf, *n);
    }
    (void)(*f)->Close();
    auto h = parseHeader(head, false);
    if (!h || h->by.pid == 0 || (self_ && h->by == *self_) || !EditSessionRunning(h->by)) return {};
    return fail(PathError("recovery copy", path,
                          Error(Errc::exist, "another session that still runs (process " +
                                                 std::to_string(h->by.pid) + ") writes it")));
}

Status RecoveryFolder::writeWhole(const std::string& path, std::string_view header,
                                  const TextPieces& text, std::uint64_t size,
                                  std::string_view trailer, bool durable) {
    std::string tmp = path + ".new";
    // Created afresh: whatever is at the new name goes first, so that the copy is never written
    // through what was there.
    auto create = [&] {
        return files_.OpenFile(tmp, open::wronly | open::create | open::excl | open::nofollow,
                               0600);
    };
    auto f = create();
    if (!f && f.error().is(Errc::exist)) {
        (void)files_.Remove(tmp);
        f = create();
    }
    if (!f) return fail(f.error());
    std::uint64_t wrote = 0;
    Status s = WriteAndClose(
        **f,
        [&](const PutPiece& put) {
            if (auto h = put(header); !h) return h;
            if (auto t = text([&](std::string_view piece) {
                    wrote += piece.size();
                    return put(piece);
                });
                !t)
                return t;
            return put(trailer);
        },
        durable);
    if (s && wrote != size)
        s = fail(PathError("recovery copy", path,
                           Error(Errc::other, "the text came to " + std::to_string(wrote) +
                                                  " bytes, not " + std::to_string(size))));
    if (s) s = files_.Rename(tmp, path);
    if (!s) {
        (void)files_.Remove(tmp);
        return s;
    }
    if (durable) (void)files_.SyncDir(dir_);
    return {};
}

Status RecoveryFolder::Save(const std::string& full, std::string_view data) {
    return Save(full, data.size(), OnePiece(data));
}

Status RecoveryFolder::Save(const std::string& full, std::uint64_t size, const TextPieces& text) {
    bool made = false;
    if (auto s = checkDir(true, &made); !s) return s;
    std::string base = name(full);
    // A folder made just now holds no other session's copy.
    if (auto s = made ? Status{} : notAnothers(base + textExt_); !s) return s;
    if (auto s = writeWhole(base + textExt_, RecoveryHeader(size, self_ ? *self_ : EditSession{}),
                            text, size, endMark);
        !s)
        return s;
    return writeWhole(base + pathExt_, "", OnePiece(full), full.size(), "");
}

namespace {

// The text of a copy that rests on a file: the file's bytes with the changes applied while it
// holds the bytes the copy was made on, else the lines the changes left.
Result<std::string> onBase(Files& files, const std::string& path, const header& h,
                           std::string_view changes, RecoveryFacts& facts) {
    auto base = ReadWholeFile(files, h.file, {.limit = size_t(h.size), .regularOnly = true});
    if (base && base->size() == h.size && quickHash(*base) == h.hash)
        return applyChanges(path, *base, changes, facts.cut);
    base = Result<std::string>();
    facts.baseChanged = true;
    // Each line not read stays an empty place, which no line of the changes is.
    if (h.lines > h.size + 1) return fail(copyError(path, "the copy is damaged"));
    std::vector<std::string_view> lines(h.lines);
    if (auto s = applyChanges(path, lines, changes, facts.cut); !s) return fail(s.error());
    return joinLines(lines);
}

} // namespace

Status RecoveryFolder::SaveOnBase(const std::string& full, const RecoveryBase& base,
                                  std::uint64_t first, std::uint64_t deleted,
                                  std::string_view data) {
    bool made = false;
    if (auto s = checkDir(true, &made); !s) return s;
    std::string path = name(full);
    if (auto s = made ? Status{} : notAnothers(path + textExt_); !s) return s;
    // One write: the header, the change and the end mark.
    std::string all = RecoveryBaseHeader(base, self_ ? *self_ : EditSession{});
    all += RecoveryChangeHeader(first, deleted, data.size());
    all += data;
    all += endMark;
    if (auto s = writeWhole(path + textExt_, all, OnePiece({}), 0, "", false); !s) return s;
    // The copy of the file itself is listed by the name in its header.
    if (full == base.file) return {};
    return writeWhole(path + pathExt_, "", OnePiece(full), full.size(), "", false);
}

Result<std::string> RecoveryFolder::Load(const std::string& full, RecoveryFacts* facts) {
    if (auto s = checkDir(false); !s) return fail(s.error());
    std::string path = name(full) + textExt_;
    RecoveryFacts own;
    if (!facts) facts = &own;
    *facts = {};
    if (auto li = files_.Lstat(path)) facts->written = li->modTime;
    auto data = ReadWholeFile(files_, path, {.noFollow = true});
    if (!data) return data;
    // Without a header (an empty copy, one of an older version) nothing tells that the copy
    // holds the whole text: it is taken as one cut short.
    if (data->empty() || (*data)[0] != '\0') {
        facts->cut = true;
        return data;
    }
    auto h = parseHeader(*data);
    if (!h) return fail(copyError(path, "the copy is damaged"));
    if (h->by.pid != 0 && !(self_ && h->by == *self_) && EditSessionRunning(h->by))
        facts->runningPid = h->by.pid;
    std::uint64_t want = h->size;
    std::string_view body = std::string_view(*data).substr(h->end);
    // Version 1 copies have no mark: a cut at the end of a change went unseen there.
    if (!data->starts_with(magic1)) {
        if (body.ends_with(endMark))
            body.remove_suffix(endMark.size());
        else
            facts->cut = true;
    }
    if (h->based) return onBase(files_, path, *h, body, *facts);
    std::uint64_t have = body.size();
    if (have < want)
        return fail(copyError(path, "the copy is not complete: it holds " + std::to_string(have) +
                                        " of " + std::to_string(want) + " bytes"));
    if (have == want) return std::string(body);
    return applyChanges(path, body.substr(0, want), body.substr(want), facts->cut);
}

Status RecoveryFolder::Append(const std::string& full, std::uint64_t first, std::uint64_t deleted,
                              std::string_view data) {
    if (auto s = checkDir(false); !s) return s;
    std::string path = name(full) + textExt_;
    if (auto s = notAnothers(path); !s) return s;
    // Only onto a copy that is there: never creates one, never follows a link. The change goes
    // in place of the end mark, which follows it again: only onto a copy that ends whole, so
    // that a change never lands after a cut. The mark is cut off through a handle of its own
    // (an appending one may not shorten the file on every platform).
    auto f = files_.OpenFile(path, open::rdwr | open::nofollow, 0);
    if (!f) return fail(f.error());
    auto size = (*f)->Size();
    std::string tail(endMark.size(), '\0');
    size_t got = 0;
    while (size && *size >= std::int64_t(tail.size()) && got < tail.size()) {
        auto n = (*f)->ReadAt(std::span<char>(tail.data() + got, tail.size() - got),
                              *size - std::int64_t(tail.size()) + std::int64_t(got));
        if (!n || *n == 0) break;
        got += *n;
    }
    Status s;
    if (!size)
        s = fail(Errc::unsupported, "the copy cannot be added to in place");
    else if (got != tail.size() || tail != endMark)
        s = fail(copyError(path, "the copy does not end whole"));
    else if (s = (*f)->Truncate(*size - std::int64_t(endMark.size())); cannot(s))
        s = fail(Errc::unsupported, "the copy cannot be added to in place");
    auto closed = (*f)->Close();
    if (!s) return s;
    if (!closed) return closed;
    auto g = files_.OpenFile(path, open::wronly | open::append | open::nofollow, 0);
    if (!g) return fail(g.error());
    std::string rec = RecoveryChangeHeader(first, deleted, data.size());
    rec += data;
    rec += endMark;
    // One write, so that the record lands whole or torn, never in pieces between others.
    return WriteAndClose(**g, {rec}, true);
}

std::optional<std::string> RecoveryFolder::baseNamed(const std::string& path) {
    auto f = files_.OpenFile(path, open::rdonly | open::nofollow, 0);
    if (!f) return std::nullopt;
    // The header and the file's name: at most the length of a path past the first line.
    std::string head;
    char buf[4096];
    while (head.size() < 65536) {
        auto n = (*f)->Read(buf);
        if (!n || *n == 0) break;
        head.append(buf, *n);
        if (auto h = parseHeader(head)) {
            (void)(*f)->Close();
            if (!h->based) return std::nullopt;
            return h->file;
        }
        if (auto h = parseHeader(head, false); h && !h->based) break;
    }
    (void)(*f)->Close();
    return std::nullopt;
}

Status RecoveryFolder::Remove(const std::string& full) {
    if (auto s = checkDir(false); !s) return s.error().is(Errc::notExist) ? Status{} : s;
    std::string base = name(full);
    if (auto s = notAnothers(base + textExt_); !s) return s;
    Status s = files_.Remove(base + textExt_);
    (void)files_.Remove(base + pathExt_);
    if (!s && s.error().is(Errc::notExist)) return {};
    return s;
}

std::vector<std::string> RecoveryFolder::List() {
    if (!checkDir(false)) return {};
    auto ents = files_.ReadDir(dir_);
    if (!ents) return {};
    std::vector<std::string> out;
    std::set<std::string> named;
    for (const auto& e : *ents)
        if (e.name.ends_with(pathExt_))
            named.insert(e.name.substr(0, e.name.size() - pathExt_.size()));
    for (const auto& e : *ents) {
        // A copy that rests on a file, with no path file: by the file its header names.
        if (e.name.ends_with(textExt_) && e.type == FileType::regular &&
            !named.contains(e.name.substr(0, e.name.size() - textExt_.size()))) {
            if (auto full = baseNamed(dir_ + "/" + e.name);
                full &&
                name(*full) == dir_ + "/" + e.name.substr(0, e.name.size() - textExt_.size()))
                out.push_back(std::move(*full));
            continue;
        }
        if (!e.name.ends_with(pathExt_) || e.type != FileType::regular) continue;
        auto f = files_.OpenFile(dir_ + "/" + e.name, open::rdonly | open::nofollow, 0);
        if (!f) continue;
        // What was read before a failure still counts.
        std::string text;
        char buf[4096];
        for (;;) {
            auto n = (*f)->Read(buf);
            if (!n) break;
            text.append(buf, *n);
        }
        (void)(*f)->Close();
        out.push_back(std::move(text));
    }
    return out;
}

} // namespace fendral
