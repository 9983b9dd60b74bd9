// Parses a shell script without running it, or writes a generated script for the parse
// benchmark. Usage: parse_file FILE | parse_file --generate MEGABYTES
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ombrel/parser.hpp"

namespace {

// Returns the whole file as bytes. A file that cannot be opened ends the program with status 2,
// the same status as a syntax error.
std::string readFile(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        std::exit(2);
    }
    std::string s;
    // The size only serves to reserve memory. A pipe cannot seek, so this step is skipped for it
    // and the loop below still reads everything.
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long n = std::ftell(f);
        if (n > 0) s.reserve(size_t(n));
        // Without going back to the start, the reads would begin at the end of the file and find
        // nothing.
        std::rewind(f);
    }
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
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
    // The rest of this line, pipe and redirection included, belongs to the command. The
    // here-document's body starts on the next line and runs to the line holding only EOF_ and the
    // number.
    s += "    cat <<EOF_" + n + " | sed -e 's/x/y/g' > /tmp/out_" + n + "\n";
    s += "value: $local_" + n + " `date` ${count}\n";
    s += "second line with \\$dollar and \"quotes\"\n";
    s += "EOF_" + n + "\n";
    // The tab before the closing RAW has to be a tab: <<- strips leading tabs but not spaces, so
    // an indent of spaces would leave the here-document open.
    s += "    cat <<-'RAW'\n\tliteral $text here\n\tRAW\n";
    s += "}\n";
    s += "if func_" + n + " one two; then echo ok_" + n + "; elif false; then :; else exit 1; fi\n";
    s += "x_" + n + "=$(func_" + n + " three | wc -l) || { echo failed >&2; exit 2; }\n";
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--generate") {
        // Fractions work: 0.5 asks for 524288 bytes. Text that is not a number counts as 0 and
        // gives an empty script.
        size_t want = size_t(std::atof(argv[2]) * 1024 * 1024);
        std::string out;
        // Whole blocks only, so the script may be longer than asked but is never cut inside a
        // construct.
        for (int i = 0; out.size() < want; ++i) out += block(i);
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: parse_file FILE | parse_file --generate MEGABYTES\n");
        return 2;
    }
    std::string text = readFile(argv[1]);
    ombrel::lexer lx = ombrel::newLexer(std::move(text));
    // The parser reads through this pointer, so lx has to outlive it. The error path below also
    // needs lx to build its message.
    ombrel::parser p{&lx, std::nullopt, 0, {}};
    size_t commands = 0;
    for (;;) {
        auto r = p.completeCommand();
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", argv[1],
                         ombrel::parseError(lx, r.error()).text().c_str());
            return 2;
        }
        // A result without an error but with no command in it marks the end of the input.
        if (!*r) break;
        ++commands;
    }
    // Status 1 means that the script parsed but held no command.
    return commands > 0 ? 0 : 1;
}
