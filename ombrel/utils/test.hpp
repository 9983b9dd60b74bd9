// The test and [ built-ins: conditions on strings, decimal integers and files.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/shell.hpp"

namespace ombrel {

struct testError {
    std::string msg;
};

template <class T> using testResult = std::expected<T, testError>;

// The evaluator of one call over the expression's words (without the command name and the
// closing "]"). Each method moves pos past the words it used.
class tester {
  public:
    tester(const Shell& sh, std::span<const std::string> words) : sh_(sh), w_(words) {}

    testResult<bool> expr();
    size_t pos() const { return pos_; }
    size_t size() const { return w_.size(); }

  private:
    testResult<bool> or_();
    testResult<bool> and_();
    testResult<bool> not_();
    testResult<bool> primary();

    const Shell& sh_;
    std::span<const std::string> w_;
    size_t pos_ = 0;
};

int biTest(Shell& sh, const std::vector<std::string>& args);

// "-" and one of the letters of "bcdefghLnprsStuwxz".
bool isUnary(std::string_view word);
bool isBinary(std::string_view word);
testResult<bool> unaryTest(const Shell& sh, std::string_view op, std::string_view operand);
testResult<bool> binaryTest(const Shell& sh, std::string_view op, std::string_view left,
                            std::string_view right);
// A decimal integer with an optional sign and surrounding white space, in 64 bits.
testResult<std::int64_t> testNumber(std::string_view text);

} // namespace ombrel
