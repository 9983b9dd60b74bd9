/*
 * Opens the input operands of utilities and tracks the buffered output a running utility still
 * holds. openInput turns "-", a descriptor path or a file name into an input, which carries the
 * reader, a size hint and whether a read may wait; only a named file is owned and closed by it.
 * Live stdoutBuffers form a per-thread stack through outer_, and the flush and failure queries
 * look at its top alone.
 */
#include "ombrel/utils/util.hpp"

#include <algorithm>
#include <typeinfo>

#include "libfendral/ioblock.hpp"
#include "libfendral/osprocs.hpp"
#include "libfendral/platform.hpp"
#include "ombrel/builtins.hpp"
#include "ombrel/redir.hpp"

namespace ombrel {

using fendral::Errc;
using fendral::Error;

// Moving file out first makes a second call return success without closing again. With no owned
// file, r stays usable.
fendral::Status input::close() {
    if (!file) return {};
    auto f = std::move(file);
    r.reset();
    return f->Close();
}

// A file opened by name belongs to this input alone, so nothing needs to go back to it.
void input::giveBack(std::string_view unused) {
    if (file || !r || unused.empty()) return;
    (void)r->PutBack(unused);
}

namespace {
thread_local stdoutBuffer* innermostOut = nullptr;
} // namespace

// heldWriter is the first base, so held is set before BufWriter binds to it and outlives BufWriter
// on destruction.
stdoutBuffer::stdoutBuffer(const Shell& sh)
    : detail::heldWriter{sh.stdout_()}, fendral::BufWriter(*held), outer_(innermostOut) {
    innermostOut = this;
}

// Buffers must end in the reverse order of their making, or the stack's top would point at a dead
// one.
stdoutBuffer::~stdoutBuffer() {
    innermostOut = outer_;
}

void flushPendingOutput() {
    // The result is dropped here; pendingOutputFailed reports it afterwards.
    if (innermostOut) (void)innermostOut->flush();
}

bool pendingOutputFailed() {
    return innermostOut && innermostOut->failed();
}

bool inputIsOutput(const Shell& sh, const fendral::Reader& r, const fendral::Writer* out) {
    long long in = fendral::nativeHandleOf(&r);
    // A reader without a native handle, such as one in memory, cannot be matched and counts as
    // different.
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

namespace {

// A regular file's size as a hint for reading it whole (from where it stands it may be less).
size_t sizeOf(fendral::Reader& r) {
    auto n = r.Size();
    return n && *n > 0 ? static_cast<size_t>(*n) : 0;
}

} // namespace

fendral::Result<input> openInput(const Shell& sh, std::string_view operand, inputUse use) {
    bool check = use == inputUse::streamed;
    if (operand == "-") {
        auto r = sh.stdin_();
        if (check && inputIsOutput(sh, *r)) return fendral::fail(sameFileError());
        bool blocks = readMayBlock(*r);
        size_t hint = blocks ? 0 : sizeOf(*r);
        return input{std::move(r), nullptr, hint, blocks};
    }
    if (auto fd = descriptorPath(sh, operand)) {
        auto d = openDescriptor(sh, *fd);
        if (!d) return fendral::fail(d.error());
        // A descriptor open without a reader acts as empty input, not as an error.
        if (!(*d)->r) return input{std::make_shared<emptyReader>(), nullptr, 0, false};
        if (check && inputIsOutput(sh, *(*d)->r)) return fendral::fail(sameFileError());
        bool blocks = readMayBlock(*(*d)->r);
        return input{(*d)->r, nullptr, blocks ? 0 : sizeOf(*(*d)->r), blocks};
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
    // When the status query failed the kind is unknown, so reads are taken as able to wait.
    bool blocks = !(info && info->mode.isRegular());
    return input{*f, *f, hint, blocks};
}

size_t commandWordSize(std::string_view word) {
    return fendral::windowsQuotedSize(word) + 1;
}

} // namespace ombrel
