// On Linux native paths are slash paths already: the translations are the identity.
#include "libfendral/host.hpp"

namespace fendral {

std::string ShellPath(std::string_view p) {
    return std::string(p);
}
std::string HostPath(std::string_view p) {
    return std::string(p);
}
std::vector<std::string> ShellEnv(std::vector<std::string> env) {
    return env;
}
std::vector<std::string> HostEnv(const std::vector<std::string>& env) {
    return env;
}

} // namespace fendral
