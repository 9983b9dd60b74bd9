#include "libfendral/osprocs.hpp"

#include "libfendral/split.hpp"

namespace fendral {

Error notFoundError() {
    return Error(Errc::notExist, "executable file not found in %PATH%");
}

Result<std::string> lookPathIn(const std::string& name, const std::vector<std::string>& dirs,
                               const std::vector<std::string>& exts,
                               const std::function<bool(const std::string&)>& executable) {
    if (name.find('/') != std::string::npos) {
        if (executable(name)) return name;
        return fail(notFoundError());
    }
    for (const auto& d : dirs) {
        std::string dir = d.empty() ? "." : d;
        if (dir.back() == '/') dir.pop_back();
        for (const auto& ext : exts) {
            std::string cand = dir + "/" + name + ext;
            if (executable(cand)) return cand;
        }
    }
    return fail(notFoundError());
}

std::vector<std::string> pathExtensions(std::string_view pathext) {
    std::vector<std::string> out{""};
    std::string lower(pathext);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (std::string_view ext : splitAt(lower, ';')) out.emplace_back(ext);
    return out;
}

Result<size_t> readFeed(Reader& r, StoppableReader* stoppable, std::span<char> buf,
                        const std::atomic<bool>& stop, std::atomic<bool>& reading) {
    if (stoppable) return stoppable->ReadUnlessStopped(buf, stop);
    reading = true;
    Result<size_t> n = r.Read(buf);
    reading = false;
    return n;
}

namespace {

// Appends s quoted for the C runtime: backslashes count only before a quote.
void appendQuoted(std::string& out, std::string_view s) {
    bool plain = !s.empty() && s.find_first_of(" \t\n\v\"") == std::string_view::npos;
    if (plain) {
        out += s;
        return;
    }
    out += '"';
    size_t slashes = 0;
    for (char c : s) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"')
            out.append(slashes * 2 + 1, '\\');
        else
            out.append(slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    out += '"';
}

bool batchSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("#$*+-./:?@\\_").find(c) != std::string_view::npos;
}

} // namespace

std::string windowsCommandLine(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        appendQuoted(out, args[i]);
    }
    return out;
}

bool isBatchFile(std::string_view path) {
    if (path.size() < 4) return false;
    std::string ext(path.substr(path.size() - 4));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".bat" || ext == ".cmd";
}

Result<std::string> windowsBatchCommandLine(std::string_view script,
                                            const std::vector<std::string>& args) {
    if (script.find('"') != std::string_view::npos || script.empty() || script.back() == '\\')
        return fail(Errc::invalid,
                    "batch file name cannot be passed to cmd.exe: " + std::string(script));
    // /d: no AutoRun commands; /e:ON /v:OFF: no delayed "!" expansion. The outer quotes around
    // the whole command are the ones /c strips.
    std::string out = "cmd.exe /d /e:ON /v:OFF /c \"\"";
    out += script;
    out += '"';
    for (size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i];
        // cmd.exe expands %name% even inside quotes and ends the command at a line break, so
        // such an argument could run as (part of) a command: refuse it.
        if (a.find_first_of(std::string_view("\r\n%\0", 4)) != std::string_view::npos)
            return fail(Errc::invalid,
                        "argument cannot be passed to a batch file safely: " + std::string(a));
        out += ' ';
        bool quote = a.empty() || a.back() == '\\';
        for (char c : a)
            if (!batchSafe(c)) quote = true;
        if (!quote) {
            out += a;
            continue;
        }
        // Inside quotes cmd.exe takes & | < > ( ) ^ literally; a quote is doubled so that the
        // quoting never ends inside the argument, and the C runtime reads "" as one quote.
        out += '"';
        size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                out += c;
                continue;
            }
            if (c == '"') {
                out.append(slashes, '\\');
                out += '"';
            }
            slashes = 0;
            out += c;
        }
        out.append(slashes, '\\');
        out += '"';
    }
    out += '"';
    return out;
}

} // namespace fendral
