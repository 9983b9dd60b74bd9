/*
 * Puts a recording writer in front of descriptor 1 for one run. The guard installs it, writes pass
 * through and leave their first failure behind, status() turns that into an error line and an exit
 * status, and the destructor restores the old descriptor. A write made after status() is therefore
 * not reflected in what it returned.
 */
#include "ombrel/output.hpp"

#include <algorithm>
#include <typeinfo>

namespace ombrel {

using fendral::Errc;
using fendral::Error;
using fendral::Result;

Result<size_t> outputWatch::Write(std::string_view data) {
    auto r = w_->Write(data);
    if (!r) note(r.error());
    return r;
}

Result<size_t> outputWatch::WriteFrom(fendral::Reader& from, size_t most) {
    auto r = w_->WriteFrom(from, most);
    // An unsupported answer is passed back unrecorded, so it does not count as a write error.
    if (!r && !r.error().is(Errc::unsupported)) note(r.error());
    return r;
}

long long outputWatch::nativeHandle() const {
    return fendral::nativeHandleOf(w_.get());
}

void outputWatch::note(const Error& e) {
    if (e.is(Errc::brokenPipe) || failed_.load(std::memory_order_relaxed)) return;
    // Two threads can both pass the test above, so err_ is tested again under the lock; failed_ is
    // set last, when err_ already holds the error.
    std::lock_guard lock(mu_);
    if (err_) return;
    err_ = e;
    failed_.store(true);
}

std::optional<Error> outputWatch::failure() const {
    if (!failed_.load()) return std::nullopt;
    std::lock_guard lock(mu_);
    return err_;
}

outputWatch* watchOf(const fdRef& d) {
    if (!d || !d->w) return nullptr;
    fendral::Writer& w = *d->w;
    return typeid(w) == typeid(outputWatch) ? static_cast<outputWatch*>(&w) : nullptr;
}

outputGuard::outputGuard(Shell& sh) : sh_(sh) {
    auto it = sh.fds.find(1);
    if (it != sh.fds.end()) saved_ = it->second;
    std::shared_ptr<fendral::Writer> w = sh.stdout_();
    // Unwraps an enclosing watch, so write failures of this run are not recorded there as well.
    if (outputWatch* outer = watchOf(saved_)) w = outer->inner();
    watch_ = std::make_shared<outputWatch>(std::move(w));
    mine_ = std::make_shared<const fdesc>(
        fdesc{saved_ ? saved_->r : nullptr, watch_, saved_ ? saved_->c : nullptr});
    sh.fds[1] = mine_;
}

outputGuard::~outputGuard() {
    auto it = sh_.fds.find(1);
    // Compares pointers: once the run has closed or redirected descriptor 1, mine_ is no longer
    // there and the new state stands.
    if (it == sh_.fds.end() || it->second != mine_) return;
    if (saved_)
        it->second = saved_;
    else
        sh_.fds.erase(it);
}

int outputGuard::status(std::string_view name, int st, int failStatus) {
    auto e = watch_->failure();
    if (!e) return st;
    std::string line(name);
    line += ": write error: ";
    line += errText(*e);
    line += '\n';
    sh_.writeErr(line);
    // st 2 with failStatus 1 stays 2, and st 0 becomes 1.
    return std::max(st, failStatus);
}

std::string errText(const Error& e) {
    if (e.is(Errc::notExist)) return "No such file or directory";
    if (e.is(Errc::exist)) return "File exists";
    if (e.is(Errc::permission)) return "Permission denied";
    if (e.is(Errc::notDir)) return "Not a directory";
    if (e.is(Errc::isDir)) return "Is a directory";
    if (e.is(Errc::notEmpty)) return "Directory not empty";
    if (e.is(Errc::sameFile)) return "input file is output file";
    std::string text = fendral::FileErrorCause(e).text();
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 32);
    return text;
}

} // namespace ombrel
