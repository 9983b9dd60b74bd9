// Fuzzes the arithmetic evaluator with arbitrary expression texts over a shell with a few
// variables; evaluation must end with a value or a reported error.
#include <cstdint>
#include <string_view>

#include "ombrel/shell.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<ombrel::Shell> sh = [] {
        fendral::Host h;
        auto s = ombrel::New("fuzz", h);
        return s;
    }();
    // The same starting values every run, whatever earlier inputs assigned.
    (void)sh->setVar("a", "5");
    (void)sh->setVar("b", " -0x10 ");
    (void)sh->setVar("c", "junk");
    sh->vars.mut().erase("d");
    sh->opts.nounset = size > 0 && data[0] == 'u';
    std::string_view expr(reinterpret_cast<const char*>(data), size);
    (void)sh->arith(expr);
    return 0;
}
