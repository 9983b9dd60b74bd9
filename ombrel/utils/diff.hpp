// The diff utility: file records, line keys, the shortest-edit-script search and the normal and
// unified output formats, each a pure step over two line lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/host.hpp"
#include "libfendral/io.hpp"

namespace ombrel {

class Shell;
using argList = std::vector<std::string>;

// The diff entry: 0 no differences, 1 differences, 2 trouble.
int utilDiff(Shell& sh, const argList& args);

struct diffFile;
// Opens the operand ("-" is descriptor 0), reads it whole and fills the record; the time is the
// file service's modification time of the resolved path, absent for "-".
fendral::Result<diffFile> readDiffFile(Shell& sh, std::string_view operand);

// The lines of a text, each without its newline, kept as the offsets where they start: four
// bytes a line for texts under 4 GiB.
class diffLines {
  public:
    diffLines() = default;
    // The text must outlive the list; a last newline ends the last line. Empty when the flag
    // was raised before the list was whole.
    explicit diffLines(std::string_view text, const std::atomic<bool>* interrupted = nullptr);
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](size_t i) const {
        size_t b = start(i), e = start(i + 1) - 1;
        return text_.substr(b, e - b);
    }

  private:
    size_t start(size_t i) const { return narrow_.empty() ? wide_[i] : narrow_[i]; }
    std::string_view text_;
    size_t count_ = 0;
    // The start of each line, then one past the end of the last line's newline (or where it
    // would be).
    std::vector<std::uint32_t> narrow_;
    std::vector<std::uint64_t> wide_;
};

struct diffFile {
    std::string name;
    // Shared so that the line views stay valid when the record moves.
    std::shared_ptr<const std::string> data;
    diffLines lines; // into *data
    bool noFinalNewline = false;
    bool binary = false;                  // a zero byte among the first 32,768
    std::optional<fendral::Time> modTime; // absent: the zero time
};

// A record over the content: its lines and flags; no time. No lines when the flag was raised.
diffFile makeDiffFile(std::string name, std::string data,
                      const std::atomic<bool>* interrupted = nullptr);

struct diffOp {
    unsigned char kind; // '=', '-', '+'
    std::int64_t a;     // first-file line, or the count of first-file lines before a '+'
    std::int64_t b;     // second-file line, or the count of second-file lines before a '-'
    bool operator==(const diffOp&) const = default;
};

struct diffSettings {
    bool ignoreCase = false;        // -i
    bool ignoreAllSpace = false;    // -w
    bool ignoreSpaceChange = false; // -b
    bool brief = false;             // -q
    std::int64_t context = -1;      // -1: the normal format
};

// The comparison key of line i of f.
std::string diffKey(const diffFile& f, size_t i, const diffSettings& s);

// The keys of both files as small integers, equal exactly when the keys are equal; false when
// the flag was raised first.
bool diffKeyIds(const diffFile& f1, const diffFile& f2, const diffSettings& s,
                std::vector<std::int32_t>& ids1, std::vector<std::int32_t>& ids2,
                const std::atomic<bool>* interrupted = nullptr);

// How far the exact search goes before the linear-space one takes over.
struct diffLimits {
    // The greedy search keeps one saved diagonal per step and reached diagonal: at most this
    // many (4 bytes each), about 2,800 differences.
    size_t exactTrace = size_t(4) << 20;
    // Past this many steps in one part of the linear-space search, the furthest point reached
    // splits the part: the script stays correct but may no longer be the shortest.
    std::int64_t costLimit = 4096;
};

// The greedy shortest edit script with the fixed tie-break (a deletion before an insertion).
// Inputs whose differences outgrow the exact search's memory are compared in linear space:
// lines that occur in only one file are set aside, the rest split at middle snakes, and each run
// of changes is its deletions followed by its insertions. Empty when the flag was raised during
// the search.
std::optional<std::vector<diffOp>> myers(std::span<const std::int32_t> a,
                                         std::span<const std::int32_t> b,
                                         const std::atomic<bool>* interrupted = nullptr,
                                         const diffLimits& limits = {});

// A normal-format range: "3", or "3,5".
std::string diffRange(std::int64_t first, std::int64_t last);
// A unified hunk range from a start counted from 1 and a count: "3", "4,0", "3,2".
std::string hunkRange(std::int64_t start, std::int64_t count);
// Year-month-day hours:minutes:seconds.nanoseconds and the UTC offset, in local time.
std::string diffTime(const std::optional<fendral::Time>& t);

// The two output formats; false when the flag was raised before the output was whole.
bool diffNormal(const diffFile& f1, const diffFile& f2, const std::vector<diffOp>& ops,
                fendral::Writer& w, const std::atomic<bool>* interrupted = nullptr);
bool diffUnified(const diffFile& f1, const diffFile& f2, const std::vector<diffOp>& ops,
                 std::int64_t context, fendral::Writer& w,
                 const std::atomic<bool>* interrupted = nullptr);

// The broken-down local time of a count of seconds since the epoch, and its offset from UTC in
// seconds; false when the platform cannot convert it.
struct localTime {
    int year, month, day, hour, minute, second;
    std::int64_t offset;
};
bool toLocalTime(std::int64_t secs, localTime& out);
// The C library's local conversion, per platform.
bool localParts(std::int64_t secs, std::tm& out);

} // namespace ombrel
