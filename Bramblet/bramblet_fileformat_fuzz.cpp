// Every byte sequence decodes, and saving the decoded text in its format gives the bytes back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Bramblet/fileformat.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto d = bramblet::decodeFile(std::string(in));
    if (!bramblet::validUtf8(d.text)) std::abort();
    if (bramblet::encodeFile(d.text, d.fmt) != in) std::abort();
    if (d.fmt.finalNL && d.fmt.fresh) std::abort();
    return 0;
}
