#include "ombrel/utils/util.hpp"

#include <algorithm>
#include <typeinfo>

#include "libfendral/ioblock.hpp"
#include "libfendral/platform.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/exec.hpp"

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

void writeFailed(const Shell& sh, std::string_view name, const Error& e) {
    if (e.is(Errc::brokenPipe)) return;
    auto it = sh.fds.find(1);
    if (outputWatch* w = it != sh.fds.end() ? watchOf(it->second) : nullptr)
        w->note(e);
    else
        utilError(sh, name, "write error: %s", errText(e));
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

optResult parseOptions(const Shell& sh, std::string_view name, std::span<const std::string> words,
                       std::string_view spec, unsigned mode) {
    auto fail = [&](std::string_view fmt, char c) {
        if (mode & optMode::tryLine)
            usageError(sh, name, fmt, c);
        else
            utilError(sh, name, fmt, c);
        return optResult{};
    };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    optResult res;
    size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") {
            ++i;
            break;
        }
        bool operand = w.size() < 2 || w[0] != '-';
        if (!operand && (mode & optMode::numberOperands)) operand = isDigit(w[1]) || w[1] == '.';
        if (!operand && (mode & optMode::unknownOperands))
            operand = std::any_of(w.begin() + 1, w.end(), [&](char c) {
                return c == ':' || spec.find(c) == std::string_view::npos;
            });
        if (operand) {
            if (!(mode & optMode::anywhere)) break;
            res.operands.push_back(w);
            continue;
        }
        if ((mode & optMode::numbers) && std::all_of(w.begin() + 1, w.end(), isDigit)) {
            res.opts.push_back({'#', w.substr(1)});
            continue;
        }
        const bool oneEach = mode & optMode::oneEach, apart = mode & optMode::valueApart;
        for (size_t j = 1; j < w.size(); ++j) {
            char c = w[j];
            size_t at = c == ':' ? std::string_view::npos : spec.find(c);
            if (at == std::string_view::npos) return fail("invalid option -- '%c'", c);
            if (at + 1 < spec.size() && spec[at + 1] == ':') {
                if (j + 1 < w.size() && !apart)
                    res.opts.push_back({c, w.substr(j + 1)});
                else if (j + 1 == w.size() && i + 1 < words.size())
                    res.opts.push_back({c, words[++i]});
                else if (apart)
                    return fail("invalid option -- '%c'", c);
                else
                    return fail("option requires an argument -- '%c'", c);
                break;
            }
            if (oneEach && j + 1 < w.size()) return fail("invalid option -- '%c'", c);
            res.opts.push_back({c, {}});
        }
    }
    res.operands.insert(res.operands.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.end());
    res.ok = true;
    return res;
}

bool confirm(const Shell& sh, std::string_view question) {
    sh.writeErr(question);
    auto in = sh.stdin_();
    // A byte at a time, so that the next question finds its own answer.
    char first = 0, c = 0;
    for (bool start = true;; start = false) {
        if (!awaitInput(sh, *in)) return false;
        auto n = in->Read(std::span<char>(&c, 1));
        if (!n || *n == 0 || c == '\n') break;
        if (start) first = c;
    }
    return first == 'y' || first == 'Y';
}

fendral::Status input::close() {
    if (!file) return {};
    auto f = std::move(file);
    r.reset();
    return f->Close();
}

void input::giveBack(std::string_view unused) {
    if (file || !r || unused.empty()) return;
    if (auto* pb = dynamic_cast<fendral::PutBackReader*>(r.get())) (void)pb->PutBack(unused);
}

namespace {
thread_local stdoutBuffer* innermostOut = nullptr;
} // namespace

stdoutBuffer::stdoutBuffer(const Shell& sh)
    : detail::heldWriter{sh.stdout_()}, fendral::BufWriter(*held), outer_(innermostOut) {
    innermostOut = this;
}

stdoutBuffer::~stdoutBuffer() {
    innermostOut = outer_;
}

void flushPendingOutput() {
    if (innermostOut) (void)innermostOut->flush();
}

bool pendingOutputFailed() {
    return innermostOut && innermostOut->failed();
}

bool readMayBlock(fendral::Reader& r) {
    if (auto* h = dynamic_cast<fendral::NativeHandle*>(&r))
        return !fendral::HandleIsRegularFile(h->nativeHandle());
    // The in-memory files of the tests are regular; pipes and consoles are not.
    return dynamic_cast<fendral::PositionedReader*>(&r) == nullptr;
}

bool inputIsOutput(const Shell& sh, const fendral::Reader& r, const fendral::Writer* out) {
    long long in = fendral::nativeHandleOf(&r);
    if (in < 0) return false;
    if (out) return fendral::HandleFeedsItself(in, fendral::nativeHandleOf(out));
    auto w = sh.stdout_();
    return fendral::HandleFeedsItself(in, fendral::nativeHandleOf(w.get()));
}

namespace {

fendral::Error sameFileError() {
    return fendral::Error(Errc::sameFile, "input file is output file");
}

} // namespace

fendral::Result<input> openInput(const Shell& sh, std::string_view operand, inputUse use) {
    bool check = use == inputUse::streamed;
    if (operand == "-") {
        auto r = sh.stdin_();
        if (check && inputIsOutput(sh, *r)) return fendral::fail(sameFileError());
        bool blocks = readMayBlock(*r);
        return input{std::move(r), nullptr, 0, blocks};
    }
    if (auto fd = descriptorPath(sh, operand)) {
        auto d = openDescriptor(sh, *fd);
        if (!d) return fendral::fail(d.error());
        if (!(*d)->r) return input{std::make_shared<emptyReader>(), nullptr, 0, false};
        if (check && inputIsOutput(sh, *(*d)->r)) return fendral::fail(sameFileError());
        bool blocks = readMayBlock(*(*d)->r);
        return input{(*d)->r, nullptr, 0, blocks};
    }
    if (!sh.host.files) return fendral::fail(Errc::unsupported, "no file service");
    std::string path = sh.resolve(operand);
    auto info = sh.host.files->Stat(path);
    if (info && info->IsDir()) return fendral::fail(fendral::isDirError());
    auto f = sh.host.files->OpenFile(path, fendral::open::rdonly, 0);
    if (!f) return std::unexpected(f.error());
    if (check && info && info->mode.isRegular() && inputIsOutput(sh, **f)) {
        (void)(*f)->Close();
        return fendral::fail(sameFileError());
    }
    size_t hint =
        info && info->mode.isRegular() && info->size > 0 ? static_cast<size_t>(info->size) : 0;
    bool blocks = !(info && info->mode.isRegular());
    return input{*f, *f, hint, blocks};
}

bool awaitInput(const Shell& sh, fendral::Reader& r) {
    auto* h = dynamic_cast<fendral::NativeHandle*>(&r);
    for (;;) {
        if (interrupted(sh)) return false;
        // The interrupt's watcher cannot wake a wait it knows nothing of: short waits instead.
        if (!h || fendral::HandleReadable(h->nativeHandle(), 100)) return true;
    }
}

} // namespace ombrel
