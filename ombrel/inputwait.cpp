#include "ombrel/inputwait.hpp"

#include "libfendral/platform.hpp"

namespace ombrel {

bool readMayBlock(fendral::Reader& r) {
    if (auto* h = dynamic_cast<fendral::NativeHandle*>(&r))
        return !fendral::HandleIsRegularFile(h->nativeHandle());
    // The in-memory files of the tests are regular; pipes and consoles are not.
    return dynamic_cast<fendral::PositionedReader*>(&r) == nullptr;
}

bool awaitInput(const Shell& sh, fendral::Reader& r) {
    auto* h = dynamic_cast<fendral::NativeHandle*>(&r);
    for (;;) {
        if (interrupted(sh)) return false;
        // The interrupt's watcher cannot wake a wait it knows nothing of: short waits instead.
        if (!h) return true;
        // Input that came after an interrupt is not this command's: Ctrl+C then a typed line
        // must leave the line to the prompt.
        if (fendral::HandleReadable(h->nativeHandle(), 100)) return !interrupted(sh);
    }
}

} // namespace ombrel
