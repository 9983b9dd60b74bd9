// A block-buffered writer: small writes gather into one block and reach the underlying writer in
// large writes. Utilities put descriptor 1 behind one of these for their output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "libfendral/error.hpp"
#include "libfendral/io.hpp"

namespace fendral {

class BufWriter {
  public:
    static constexpr size_t blockSize = 65536;

    explicit BufWriter(Writer& w, size_t block = blockSize) : w_(w), block_(block) {
        buf_.reserve(block);
    }
    BufWriter(const BufWriter&) = delete;
    BufWriter& operator=(const BufWriter&) = delete;
    // Writes what is still held; a failure then is lost, so call flush() to see it.
    ~BufWriter() { (void)flush(); }

    // A piece of a block or more goes straight to the writer after what is pending, uncopied.
    void write(std::string_view s) {
        if (s.size() >= block_) {
            (void)writeThrough(s);
            return;
        }
        buf_.append(s);
        if (buf_.size() >= block_) (void)flush();
    }
    void put(char c) {
        buf_.push_back(c);
        if (buf_.size() >= block_) (void)flush();
    }
    // The pending block, for formatters that append in place; call commit() after appending.
    std::string& out() { return buf_; }
    void commit() {
        if (buf_.size() >= block_) (void)flush();
    }

    // Writes the pending block. After the first failure nothing more is written, and every later
    // flush returns that failure.
    Status flush();
    // Writes what is pending, then s itself.
    Status writeThrough(std::string_view s);

    // The first write failure, if any.
    const std::optional<Error>& error() const { return err_; }
    bool failed() const { return err_.has_value(); }

  private:
    Writer& w_;
    size_t block_;
    std::string buf_;
    std::optional<Error> err_;
};

} // namespace fendral
