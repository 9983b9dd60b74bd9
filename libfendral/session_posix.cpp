#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "libfendral/session.hpp"

namespace fendral {

namespace {

// The boot time in seconds, so that a start counted from boot is one on the host's clock.
std::uint64_t bootTime() {
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("btime ")) return std::stoull(line.substr(6));
    return 0;
}

} // namespace

std::uint64_t ThisProcess() {
    return std::uint64_t(::getpid());
}

std::optional<std::uint64_t> ProcessStart(std::uint64_t pid) {
    if (pid == 0 || pid > std::uint64_t(INT32_MAX)) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold anything; the fields after its last ")" are plain.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        // Without /proc only the number is known: a process of it counts, its start unknown.
        if (::kill(pid_t(pid), 0) == 0 || errno == EPERM) return 0;
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X") return std::nullopt; // ended, not yet collected
    std::string f;
    // After the state, fields 4 to 21 come before the start time (field 22).
    for (int i = 4; i <= 21; ++i) fields >> f;
    std::uint64_t ticks = 0;
    if (!(fields >> ticks)) return 0;
    static const std::uint64_t boot = bootTime();
    static const long hz = ::sysconf(_SC_CLK_TCK);
    return boot * std::uint64_t(hz > 0 ? hz : 100) + ticks;
}

} // namespace fendral
