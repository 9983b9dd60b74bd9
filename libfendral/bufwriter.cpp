/*
 * Sends the pending block to the underlying writer and keeps the first failure. After that flush
 * drops pending bytes and returns the kept error, which also stops writeThrough before its own
 * write.
 */
#include "libfendral/bufwriter.hpp"

namespace fendral {

Status BufWriter::flush() {
    if (err_) {
        buf_.clear();
        return std::unexpected(*err_);
    }
    if (buf_.empty()) return {};
    auto r = w_.Write(buf_);
    buf_.clear();
    if (!r) {
        err_ = r.error();
        return std::unexpected(*err_);
    }
    return {};
}

Status BufWriter::writeThrough(std::string_view s) {
    if (auto f = flush(); !f) return f;
    auto r = w_.Write(s);
    if (!r) {
        err_ = r.error();
        return std::unexpected(*err_);
    }
    return {};
}

} // namespace fendral
