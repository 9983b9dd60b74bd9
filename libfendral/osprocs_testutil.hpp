// In-memory reader and writer, and the fixture, of the process tests of both platforms.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/io.hpp"
#include "libfendral/osprocs.hpp"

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

// Runs the test helper program (helper, which the platform's SetUp finds) with an in-memory
// input, gathering what it writes.
class HelperTest : public ::testing::Test {
  protected:
    Cmd cmd(std::vector<std::string> args, std::string in = "") {
        Cmd c;
        c.Path = helper;
        c.Args = {"testhelper"};
        c.Args.insert(c.Args.end(), args.begin(), args.end());
        c.Stdin = std::make_shared<StringReader>(std::move(in));
        c.Stdout = out;
        c.Stderr = err ? err : out;
        return c;
    }
    // Starts, waits, and gives the status (-1 on a failed start or wait).
    int run(Cmd c) {
        auto p = procs.Start(c);
        EXPECT_TRUE(p) << (p ? "" : p.error().text());
        if (!p) return -1;
        auto st = (*p)->Wait();
        EXPECT_TRUE(st) << (st ? "" : st.error().text());
        return st ? *st : -1;
    }
    // Each of the arguments reaches the helper exactly as given.
    void expectArgumentsArrive(const std::vector<std::string>& awkward) {
        std::vector<std::string> args = {"args"};
        args.insert(args.end(), awkward.begin(), awkward.end());
        EXPECT_EQ(run(cmd(args)), 0);
        std::string want;
        for (auto& a : awkward) want += "<" + a + ">\n";
        EXPECT_EQ(out->str(), want);
    }
    OSProcesses procs;
    std::string helper;
    std::shared_ptr<StringWriter> out = std::make_shared<StringWriter>();
    // Null: standard error goes where standard output does.
    std::shared_ptr<StringWriter> err = std::make_shared<StringWriter>();
};

} // namespace fendral::testio
