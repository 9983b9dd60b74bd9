#include "ombrel/inputwait.hpp"

#include "libfendral/platform.hpp"

namespace ombrel {

bool readMayBlock(fendral::Reader& r) {
    if (long long h = r.nativeHandle(); h != -1) return !fendral::HandleIsRegularFile(h);
    // The in-memory files of the tests are regular; pipes and consoles are not.
    return fendral::cannot(r.Size());
}

bool awaitInput(const Shell& sh, fendral::Reader& r) {
    long long h = r.nativeHandle();
    for (;;) {
        if (interrupted(sh)) return false;
        // The interrupt's watcher cannot wake a wait it knows nothing of: short waits instead.
        if (h == -1) return true;
        // Input that came after an interrupt is not this command's: Ctrl+C then a typed line
        // must leave the line to the prompt.
        if (fendral::HandleReadable(h, 100)) return !interrupted(sh);
    }
}

} // namespace ombrel
