// The byte utilities od, xxd, base64, sha256sum, md5sum and cksum, and the pure steps behind
// them: dump formatting, base64 wrapping and decoding, and the check-list parser.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/io.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

class Shell;
using argList = std::vector<std::string>;

enum class digestKind { sha256, md5 };
// Prints or (with -c) checks the digests of its inputs under the name.
int utilSum(Shell& sh, const argList& args, std::string_view name, digestKind kind);
// Lower-case hexadecimal digest of data.
std::string digestHex(digestKind kind, std::string_view data);

// Output through a fixed buffer over a writer; flushed when full and when it goes out of scope,
// so every way out of a utility leaves its output complete. Write errors are ignored.
class byteOut {
  public:
    static constexpr size_t capacity = 4096;
    explicit byteOut(fendral::Writer& w) : w_(w) { buf_.reserve(capacity); }
    ~byteOut() { flush(); }
    byteOut(const byteOut&) = delete;
    byteOut& operator=(const byteOut&) = delete;

    void put(std::string_view s);
    void put(char c) {
        if (buf_.size() == capacity) flush();
        buf_.push_back(c);
    }
    void flush();
    // Whether a write has failed.
    bool failed() const { return failed_; }

  private:
    fendral::Writer& w_;
    std::string buf_;
    bool failed_ = false;
};

// Appends v in the base (8, 10 or 16), padded to width with zeros or blanks.
void appendNumber(std::string& out, std::uint64_t v, int base, int width, char pad);

// The argument words after the command name.
std::span<const std::string> argWords(const argList& args);

// Hands each operand's bytes ("-" when there are none) to step block by block, until step says
// it has enough; out is flushed before a read that may wait. Failures as eachInput reports them.
int eachBlock(const Shell& sh, std::string_view name, std::span<const std::string> operands,
              byteOut& out, const std::function<bool(std::string_view)>& step);

// The base-prefixed integer notation of od and xxd: an optional sign, then decimal digits, or
// 0x/0X and hexadecimal, 0o/0O or a bare leading 0 and octal, or 0b/0B and binary digits; one
// underscore may stand between two digits or after a prefix. Empty when not a valid int64.
std::optional<std::int64_t> parsePrefixedInt(std::string_view s);

// ---- od ----

struct odType {
    unsigned char kind = 'o'; // c d o u x
    int size = 2;             // bytes per value: 1, 2, 4 or 8
    int width() const;
    // Appends one value made from size bytes, little-endian.
    void format(std::string& out, const unsigned char* p) const;
};

// The types of a -t string; empty when the string is invalid (an empty string is).
std::optional<std::vector<odType>> odParseType(std::string_view s);
// The name of one byte in the c type: "\0", "\n", "a", "033", ...
std::string odChar(unsigned char b);
// Radix d, o, x or n and its width: 7, 7, 6, 0.
int odAddressWidth(char radix);
void odAddress(std::string& out, char radix, std::uint64_t offset);

struct odSettings {
    char radix = 'o';
    std::uint64_t skip = 0;
    std::optional<std::uint64_t> count;
    bool all = false; // -v
    std::vector<odType> types;
};

// The dump of an input fed block by block: -j skipped and -N counted across the blocks, the
// repeated-row mark and the addresses carried on.
class odDumper {
  public:
    odDumper(const odSettings& s, byteOut& out);
    // False once -N has been reached: the input need not be read further.
    bool feed(std::string_view data);
    // The last short row and the final address.
    void finish();

  private:
    void rowOut(const unsigned char* p, size_t len);
    const odSettings& s_;
    byteOut& out_;
    std::vector<odType> types_;
    std::uint64_t skipLeft_;
    std::optional<std::uint64_t> countLeft_;
    std::uint64_t dumped_ = 0; // bytes dumped so far
    unsigned char row_[16] = {};
    size_t held_ = 0; // bytes of an unfinished row in row_
    unsigned char last_[16] = {};
    bool haveLast_ = false, inRun_ = false;
    std::string text_;
};

void odDump(std::string_view data, const odSettings& s, fendral::Writer& w);

// ---- xxd ----

// The most bytes per line: the padded hexadecimal column grows with it, so the limit keeps
// one line's padding bounded.
inline constexpr std::int64_t xxdMaxCols = 65536;

struct xxdSettings {
    bool plain = false;
    bool upper = false;
    std::int64_t cols = 16; // 1 to xxdMaxCols
    std::int64_t group = 2; // below 1: one group per line
    std::optional<std::int64_t> len;
    std::int64_t seek = 0;
};

// The dump of an input fed block by block, as odDumper.
class xxdDumper {
  public:
    xxdDumper(const xxdSettings& s, byteOut& out);
    // False once -l has been reached.
    bool feed(std::string_view data);
    void finish();

  private:
    void lineOut(std::string_view bytes);
    const xxdSettings& s_;
    byteOut& out_;
    std::uint64_t seekLeft_;
    std::optional<std::uint64_t> lenLeft_;
    std::uint64_t offset_ = 0;
    std::string held_; // an unfinished line's bytes
    std::string line_;
};

void xxdDump(std::string_view data, const xxdSettings& s, fendral::Writer& w);
// The bytes that the digits of a dump stand for (a plain stream with plain set).
std::string xxdReverse(std::string_view data, bool plain);
// The hexadecimal digits of a dump's text (whole lines unless plain), appended to nibbles.
void xxdNibbles(std::string_view data, bool plain, std::string& nibbles);
// The bytes of pairs of hexadecimal digits, high digit first.
std::string nibblesToBytes(std::string_view nibbles);

// ---- base64 ----

// Encodes data in lines of width characters (0: one line); nothing at all for empty data.
void base64Wrap(std::string_view data, std::int64_t width, fendral::Writer& w);

// base64Wrap over an input fed block by block.
class base64Encoder {
  public:
    base64Encoder(std::int64_t width, byteOut& out)
        : out_(out), wrap_(width > 0 ? static_cast<std::uint64_t>(width) : 0) {}
    void feed(std::string_view data);
    void finish();

  private:
    void put(std::string_view groups);
    byteOut& out_;
    std::uint64_t wrap_, col_ = 0;
    bool any_ = false;
    std::string carry_, enc_;
};

// base64DecodeText over an input fed block by block: the groups before any padding are decoded
// as they come, the rest at the end.
class base64Decoder {
  public:
    base64Decoder(bool ignoreGarbage, byteOut& out) : out_(out), ignoreGarbage_(ignoreGarbage) {}
    void feed(std::string_view text);
    // False when the input was invalid.
    bool finish();

  private:
    byteOut& out_;
    bool ignoreGarbage_;
    bool stopped_ = false; // a byte outside the alphabet ended the input
    bool padded_ = false;  // an "=" was seen: the rest waits for the end
    std::string kept_;     // an unfinished group, and after an "=" all that follows
    std::string dec_;      // the decoded bytes of one block
};

struct base64Decoded {
    std::string bytes;
    bool invalid = false;
};
// Newlines are skipped; with ignoreGarbage every other byte outside the alphabet too.
base64Decoded base64DecodeText(std::string text, bool ignoreGarbage);

// ---- digests ----

struct sumCheckLine {
    std::string digest;
    std::string name;
};
// How the names of a check list are written after the digest's blank: marked by a second blank
// or a star, or plain (one blank, then the name). A list keeps to the form of its first line,
// so that a name that begins with a blank or a star is never read two ways.
enum class sumForm { unknown, marked, plain };
// The digest and file name of one check line, or nothing for a line that is skipped; form is
// the list's form so far.
std::optional<sumCheckLine> parseSumCheckLine(std::string_view line, sumForm& form);

} // namespace ombrel
