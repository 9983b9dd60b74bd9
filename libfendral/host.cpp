#include "libfendral/host.hpp"

namespace fendral {

Result<std::shared_ptr<screen::Terminal>> Host::GetScreen() const {
    if (Screen) return Screen();
    if (EditScreen) return EditScreen();
    return fail(errNoTerminal());
}

std::pair<std::string, std::string> FileOwner(const FileInfo& info) {
    if (!info.owner) return {"-", "-"};
    auto [o, g] = *info.owner;
    return {o.empty() ? "-" : o, g.empty() ? "-" : g};
}

} // namespace fendral
