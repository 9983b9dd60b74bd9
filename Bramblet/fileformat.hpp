// The editor's file format: bytes on disk to text and back, keeping the file's encoding, byte
// order mark, line ends and final newline.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "libfendral/io.hpp"

namespace bramblet {

enum class encoding : std::uint8_t { utf8 = 0, cp437 = 1 };

struct format {
    encoding enc = encoding::utf8;
    bool bom = false;     // began with EF BB BF (UTF-8 only)
    bool crlf = false;    // lines end in CR LF
    bool finalNL = false; // the file ends with a line end
    bool fresh = false;   // a new file never read from disk
    bool operator==(const format&) const = default;
};

// Code page 437 by byte value. Bytes 1 to 31 and 127 hold the code page's display glyphs, which
// the screen uses for control characters; the file format keeps control bytes as they are.
extern const std::array<char32_t, 256> cp437;

// The text (UTF-8, LF between lines, no line end after the last line) and the file's format.
// Every byte sequence decodes.
struct decoded {
    std::string text;
    format fmt;
};
// The bytes are taken over: UTF-8 is decoded in place, with no copy of the text.
decoded decodeFile(std::string data);

// The bytes of text saved in the format. Every text encodes; a character that code page 437
// lacks is written as "?".
std::string encodeFile(std::string_view text, const format& fmt);

// The same for a text handed over in pieces, each made of whole characters, so that a large
// text is never held encoded whole: the bytes go to put a block at a time. The text ends with
// finish (empty: the text was empty), which adds the final line end the format has.
class encoder {
  public:
    static constexpr size_t block = 64 * 1024;
    encoder(const format& fmt, fendral::PutPiece put);
    fendral::Status add(std::string_view text);
    fendral::Status finish(bool empty);

  private:
    fendral::Status flush();
    format fmt_;
    fendral::PutPiece put_;
    std::string out_;
};

// True when s is valid UTF-8 throughout.
bool validUtf8(std::string_view s);

} // namespace bramblet
