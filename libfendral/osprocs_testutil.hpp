// In-memory reader and writer for the process tests of both platforms.
#pragma once

#include <algorithm>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "libfendral/error.hpp"
#include "libfendral/io.hpp"

namespace fendral::testio {

class StringReader : public Reader {
  public:
    explicit StringReader(std::string s) : s_(std::move(s)) {}
    Result<size_t> Read(std::span<char> buf) override {
        if (pos_ >= s_.size()) return fail(eofError());
        size_t n = std::min(buf.size(), s_.size() - pos_);
        std::copy_n(s_.data() + pos_, n, buf.data());
        pos_ += n;
        return n;
    }

  private:
    std::string s_;
    size_t pos_ = 0;
};

class StringWriter : public Writer {
  public:
    Result<size_t> Write(std::string_view d) override {
        std::lock_guard lk(mu);
        s += d;
        return d.size();
    }
    std::string str() {
        std::lock_guard lk(mu);
        return s;
    }
    std::mutex mu;
    std::string s;
};

} // namespace fendral::testio
