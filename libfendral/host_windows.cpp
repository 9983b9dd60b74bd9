/*
 * Forwards each path and environment translation to its windows-prefixed counterpart, which can
 * also be called directly, as the longpath tests do.
 */
#include "libfendral/host.hpp"

namespace fendral {

std::string ShellPath(std::string_view p) {
    return windowsShellPath(p);
}
std::string HostPath(std::string_view p) {
    return windowsHostPath(p);
}
std::vector<std::string> ShellEnv(std::vector<std::string> env) {
    return windowsShellEnv(env);
}
std::vector<std::string> HostEnv(const std::vector<std::string>& env) {
    return windowsHostEnv(env);
}

} // namespace fendral
