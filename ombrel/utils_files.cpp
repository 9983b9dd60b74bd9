#include "ombrel/utils_files.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;

void utilErrorMsg(const Shell& sh, std::string_view name, std::string_view msg) {
    std::string line;
    line.reserve(name.size() + msg.size() + 3);
    line.append(name);
    line += ": ";
    line.append(msg);
    line += '\n';
    sh.writeErr(line);
}

std::string errText(const Error& e) {
    if (e.is(Errc::notExist)) return "No such file or directory";
    if (e.is(Errc::exist)) return "File exists";
    if (e.is(Errc::permission)) return "Permission denied";
    if (e.is(Errc::notDir)) return "Not a directory";
    if (e.is(Errc::isDir)) return "Is a directory";
    if (e.is(Errc::notEmpty)) return "Directory not empty";
    std::string text = fendral::FileErrorCause(e).text();
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 32);
    return text;
}

bool optResult::has(char c) const {
    for (const auto& o : opts)
        if (o.c == c) return true;
    return false;
}

const std::string* optResult::value(char c) const {
    for (auto it = opts.rbegin(); it != opts.rend(); ++it)
        if (it->c == c) return &it->v;
    return nullptr;
}

optResult parseFlags(const Shell& sh, std::string_view name, std::span<const std::string> words,
                     std::string_view letters) {
    optResult res;
    size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (w.size() < 2 || w[0] != '-') break;
        for (size_t j = 1; j < w.size(); ++j) {
            if (letters.find(w[j]) == std::string_view::npos) {
                utilError(sh, name, "invalid option -- '%c'", w[j]);
                return optResult{};
            }
            res.opts.push_back({w[j], {}});
        }
    }
    res.operands.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    res.ok = true;
    return res;
}

fendral::Status input::close() {
    if (!file) return {};
    auto f = std::move(file);
    r.reset();
    return f->Close();
}

fendral::Result<input> openInput(const Shell& sh, std::string_view operand) {
    if (operand == "-") return input{sh.stdin_(), nullptr};
    if (!sh.host.files) return fendral::fail(Errc::unsupported, "no file service");
    std::string path = sh.resolve(operand);
    auto info = sh.host.files->Stat(path);
    if (info && info->IsDir()) return fendral::fail(fendral::isDirError());
    auto f = sh.host.files->OpenFile(path, fendral::open::rdonly, 0);
    if (!f) return std::unexpected(f.error());
    size_t hint =
        info && info->mode.isRegular() && info->size > 0 ? static_cast<size_t>(info->size) : 0;
    return input{*f, *f, hint};
}

bool interrupted(const Shell& sh) {
    return sh.run && sh.run->interrupted.load(std::memory_order_relaxed);
}

} // namespace ombrel
