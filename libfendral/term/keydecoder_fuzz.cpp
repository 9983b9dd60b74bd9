// Any byte stream decodes to events, fed whole or in pieces, without a fault or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/term/keydecoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fendral::term::keyDecoder;
    static const keyDecoder dec = fendral::term::newKeyDecoder(fendral::term::ANSI());
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<fendral::screen::Event> whole;
    std::string_view rest = dec.decode(in, false, whole);
    if (rest.size() > keyDecoder::maxPending) std::abort();
    if (!dec.decode(rest, true, whole).empty()) std::abort();

    // Pieces of a size taken from the first byte, the undecoded rest carried over.
    std::size_t step = size ? 1 + data[0] % 16 : 1;
    std::string pending;
    std::vector<fendral::screen::Event> pieces;
    for (std::size_t at = 0; at < size; at += step) {
        pending.append(in.substr(at, step));
        pending = std::string(dec.decode(pending, false, pieces));
        if (pending.size() > keyDecoder::maxPending) std::abort();
    }
    dec.decode(pending, true, pieces);
    if (whole.size() > size || pieces.size() > size) std::abort();
    return 0;
}
