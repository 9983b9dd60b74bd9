// Parses a shell script without running it, or writes a generated script for the parse
// benchmark. Usage: parse_file FILE | parse_file --generate MEGABYTES
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ombrel/parser.hpp"

namespace {

// The file mapped into memory (as a shell reading a script from a file may), with the owner
// that unmaps it.
std::pair<std::string_view, std::shared_ptr<const void>> mapFile(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(path);
        std::exit(2);
    }
    size_t n = size_t(st.st_size);
    if (n == 0) {
        close(fd);
        return {std::string_view(), nullptr};
    }
    void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        std::perror(path);
        std::exit(2);
    }
    std::shared_ptr<const void> owner(p, [n](const void* q) { munmap(const_cast<void*>(q), n); });
    return {std::string_view(static_cast<const char*>(p), n), std::move(owner)};
}

// One block of typical script text; the number keeps the names apart.
std::string block(int i) {
    std::string n = std::to_string(i);
    std::string s;
    s += "# block " + n + "\n";
    s += "func_" + n + "() {\n";
    s += "    local_" + n + "=\"${1:-default}\" count=0\n";
    s += "    for item in \"$@\" a b 'c d' $(echo e f); do\n";
    s += "        case $item in\n";
    s += "            (a|b) echo \"got $item\" >>\"$HOME/log_" + n + "\" ;;\n";
    s += "            *.txt) printf '%s\\n' \"${item%.txt}\" | tr a-z A-Z ;;\n";
    s += "            *) count=$((count + 1)) ;;\n";
    s += "        esac\n";
    s += "    done\n";
    s += "    while [ \"$count\" -gt 0 ] && test -n \"$local_" + n + "\"; do\n";
    s += "        count=$((count - 1)); if [ $count -eq 3 ]; then break; fi\n";
    s += "    done 2>/dev/null\n";
    s += "    cat <<EOF_" + n + " | sed -e 's/x/y/g' > /tmp/out_" + n + "\n";
    s += "value: $local_" + n + " `date` ${count}\n";
    s += "second line with \\$dollar and \"quotes\"\n";
    s += "EOF_" + n + "\n";
    s += "    cat <<-'RAW'\n\tliteral $text here\n\tRAW\n";
    s += "}\n";
    s += "if func_" + n + " one two; then echo ok_" + n + "; elif false; then :; else exit 1; fi\n";
    s += "x_" + n + "=$(func_" + n + " three | wc -l) || { echo failed >&2; exit 2; }\n";
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--generate") {
        size_t want = size_t(std::atof(argv[2]) * 1024 * 1024);
        std::string out;
        for (int i = 0; out.size() < want; ++i) out += block(i);
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: parse_file FILE | parse_file --generate MEGABYTES\n");
        return 2;
    }
    auto [text, owner] = mapFile(argv[1]);
    ombrel::lexer lx = ombrel::newLexer(text, std::move(owner));
    ombrel::parser p{&lx, std::nullopt, 0, {}};
    size_t commands = 0;
    for (;;) {
        auto r = p.completeCommand();
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", argv[1],
                         ombrel::parseError(lx, r.error()).text().c_str());
            return 2;
        }
        if (!*r) break;
        ++commands;
    }
    return commands > 0 ? 0 : 1;
}
