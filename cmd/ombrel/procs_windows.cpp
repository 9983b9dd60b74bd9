/*
 * Refuses both process operations: lookup reports notExist with the name in the message, and
 * starting reports unsupported, so no program is run.
 */
#include "cmd/ombrel/procs.hpp"

fendral::Result<std::string> entryProcesses::LookPath(const std::string& name,
                                                      const std::vector<std::string>&) {
    return fendral::fail(fendral::Errc::notExist, name + ": not found");
}

fendral::Result<std::shared_ptr<fendral::Process>> entryProcesses::Start(fendral::Cmd&) {
    return fendral::fail(fendral::Errc::unsupported, "cannot start programs here yet");
}
