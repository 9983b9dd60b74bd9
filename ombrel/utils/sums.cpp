// sha256sum, md5sum and cksum: print or check the digests of files.
#include "ombrel/utils/bytes.hpp"

#include <algorithm>
#include <functional>

#include "libfendral/codec.hpp"
#include "libfendral/digest.hpp"
#include "libfendral/ioblock.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/utils/input.hpp"
#include "ombrel/utils/table.hpp"
#include "ombrel/utils/util.hpp"

namespace ombrel {

const utilRecord sha256sumRecord{.name = "sha256sum",
                                 .entry = utilSha256sum,
                                 .group = "textutils",
                                 .usage = "sha256sum [-c] [file...]",
                                 .summary = "Print or check SHA-256 checksums",
                                 .system = false};
const utilRecord md5sumRecord{.name = "md5sum",
                              .entry = utilMd5sum,
                              .group = "textutils",
                              .usage = "md5sum [-c] [file...]",
                              .summary = "Print or check MD5 checksums",
                              .system = false};
const utilRecord cksumRecord{.name = "cksum",
                             .entry = utilCksum,
                             .group = "textutils",
                             .usage = "cksum [file...]",
                             .summary = "Print the POSIX CRC and size of files",
                             .system = false};

// Splits a list line at its first blank into digest and name. The caller passes the same form for
// every line, so the first usable line decides how later ones are read. With form unknown, "ab  f"
// (two blanks) sets marked and names "f", while "ab f" sets plain; after that "ab  f" names " f",
// blank included. The digest text isn't examined here, so a malformed one only shows up later as a
// mismatch in utilSum.
std::optional<sumCheckLine> parseSumCheckLine(std::string_view line, sumForm& form) {
    size_t blank = line.find(' ');
    // A line with no blank, or with nothing after the first one, names no file; it is dropped
    // before it can settle the form.
    if (blank == std::string_view::npos || blank + 1 >= line.size()) return std::nullopt;
    std::string_view name = line.substr(blank + 1);
    // The size test keeps a name that is just "*" or a single blank from being stripped to
    // nothing; such a line counts as plain.
    if (name.size() > 1 && (name[0] == ' ' || name[0] == '*')) {
        if (form == sumForm::plain) {
            // In a plain list the mark is part of the name.
        } else {
            form = sumForm::marked;
            name.remove_prefix(1);
        }
    } else {
        // A marked list has no plain lines: such a line is skipped.
        if (form == sumForm::marked) return std::nullopt;
        form = sumForm::plain;
    }
    return sumCheckLine{std::string(line.substr(0, blank)), std::string(name)};
}

// Hashes data that is already in memory in one call; digester below reaches the same kind of
// result from successive blocks.
std::string digestHex(digestKind kind, std::string_view data) {
    return kind == digestKind::sha256 ? fendral::sha256Hex(data) : fendral::md5Hex(data);
}

namespace {

// The digest state of one input, fed block by block.
class digester {
  public:
    explicit digester(digestKind kind) : kind_(kind) {}
    // Both hash states exist in each digester, but only the one kind_ selects is fed, and hex()
    // must pick by the same test or it would return the digest of no data.
    void feed(std::string_view block) {
        if (kind_ == digestKind::sha256)
            sha_.update(block);
        else
            md5_.update(block);
    }
    // Finishes the hash, so it is called after the last block. The lambda is generic because the
    // two digests differ in size: 32 bytes for SHA-256, which make 64 hex digits, and 16 for MD5,
    // which make 32.
    std::string hex() {
        auto hexOf = [](const auto& d) {
            return fendral::hexEncode(
                std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
        };
        return kind_ == digestKind::sha256 ? hexOf(sha_.digest()) : hexOf(md5_.digest());
    }

  private:
    digestKind kind_;
    fendral::Sha256 sha_;
    fendral::Md5 md5_;
};

// The POSIX checksum covers the length of the input as well as its bytes, so the byte count is
// gathered beside the running CRC and both go into cksumFinish.
class crcSummer {
  public:
    void feed(std::string_view block) {
        crc_ = fendral::crcUpdate(crc_, block);
        length_ += block.size();
    }
    std::uint32_t value() const { return fendral::cksumFinish(crc_, length_); }
    std::uint64_t length() const { return length_; }

  private:
    std::uint32_t crc_ = 0;
    std::uint64_t length_ = 0;
};

// eachInput for the digests and the CRC: the same operands, messages and status, but each input
// goes through its summer in blocks as it is read, so no input is ever held whole. `make`
// gives a fresh summer for an operand; `done` gets it once the whole input was read.
template <class S>
int eachInputSummed(Shell& sh, std::string_view name, const std::vector<std::string>& operands,
                    const std::function<S()>& make,
                    const std::function<void(std::string_view, S&)>& done) {
    int status = 0;
    fendral::IOBlock buf;
    bool ran = eachOpened(
        sh, name, operands, status,
        [&](const std::string& op, input& in) {
            S state = make();
            std::optional<fendral::Error> failure;
            for (;;) {
                auto n = readBlock(sh, *in.r, in.mayBlock, buf);
                // An interrupt closes the input and returns false, which ends the run with status
                // 1; done isn't called, so no digest of a half-read input gets out.
                if (!n && isInterrupt(n.error())) {
                    (void)in.close();
                    return false;
                }
                if (!n) {
                    // End of file is the normal way out of the loop. Another error is kept until
                    // the input is closed, and then it stops the partial state from reaching done.
                    if (!n.error().is(fendral::Errc::eof)) failure = n.error();
                    break;
                }
                state.feed(std::string_view(buf.data(), *n));
            }
            (void)in.close();
            if (failure) {
                utilError(sh, name, "%s: %s", op, errText(*failure));
                status = 1;
                // A read error costs only this operand: returning true, as after a success, lets
                // the remaining ones be summed while status remembers the failure.
                return true;
            }
            done(op, state);
            return true;
        },
        inputUse::whole);
    return ran ? status : 1;
}

} // namespace

int utilSum(Shell& sh, const argList& args, std::string_view name, digestKind kind) {
    auto r = parseOptions(sh, name, argWords(args), "bct", optMode::tryLine);
    if (!r.ok) return 1;
    auto out = sh.stdout_();
    std::function<digester()> make = [kind] { return digester(kind); };
    if (!r.has('c')) {
        return eachInputSummed<digester>(
            sh, name, r.operands, make, [&](std::string_view op, digester& d) {
                (void)out->Write(d.hex() + "  " + std::string(op) + "\n");
            });
    }
    // With -c the operands are the lists themselves. They are read into one text, so the form
    // found in one list carries on into the next, and a list that can't be read ends the command
    // before anything is checked.
    auto [list, status] = readAll(sh, name, r.operands);
    if (status != 0) return 1;
    std::int64_t unreadable = 0, mismatched = 0, checked = 0;
    sumForm form = sumForm::unknown;
    for (std::string_view line : splitLines(list)) {
        auto check = parseSumCheckLine(line, form);
        if (!check) continue;
        ++checked;
        std::optional<std::string> got;
        // The listed file goes through the same reader as a normal operand, as a list of one, so
        // the reason for a failure is reported there. got is filled only by the callback, which
        // runs after a complete read.
        int st = eachInputSummed<digester>(sh, name, {check->name}, make,
                                           [&](std::string_view, digester& d) { got = d.hex(); });
        if (st != 0 || !got) {
            (void)out->Write(check->name + ": FAILED open or read\n");
            ++unreadable;
            continue;
        }
        // The sizes must be compared first: std::equal reads as many characters from the listed
        // digest as got has, and would run past the end of a shorter one.
        bool same = got->size() == check->digest.size() &&
                    std::equal(got->begin(), got->end(), check->digest.begin(), [](char a, char b) {
                        // Only the listed digit is folded to lower case ('A' is 65, plus 32 gives
                        // 97, 'a'), which relies on hexEncode writing lower case.
                        return a == static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
                    });
        if (!same) ++mismatched;
        (void)out->Write(check->name + (same ? ": OK\n" : ": FAILED\n"));
    }
    // A list that names nothing checks nothing: that is no success.
    if (checked == 0) {
        utilError(sh, name, "no properly formatted checksum lines found");
        return 1;
    }
    if (unreadable > 0)
        utilError(sh, name, "WARNING: %d listed file%s could not be read", unreadable,
                  unreadable == 1 ? "" : "s");
    if (mismatched > 0)
        utilError(sh, name, "WARNING: %d computed checksum%s did NOT match", mismatched,
                  mismatched == 1 ? "" : "s");
    return unreadable > 0 || mismatched > 0 ? 1 : 0;
}

int utilSha256sum(Shell& sh, const argList& args) {
    return utilSum(sh, args, "sha256sum", digestKind::sha256);
}

int utilMd5sum(Shell& sh, const argList& args) {
    return utilSum(sh, args, "md5sum", digestKind::md5);
}

int utilCksum(Shell& sh, const argList& args) {
    auto r = parseOptions(sh, "cksum", argWords(args), "", optMode::tryLine);
    if (!r.ok) return 1;
    auto out = sh.stdout_();
    bool named = !r.operands.empty();
    return eachInputSummed<crcSummer>(
        sh, "cksum", r.operands, [] { return crcSummer(); },
        [&](std::string_view op, crcSummer& c) {
            std::string line = std::to_string(c.value()) + " " + std::to_string(c.length());
            // Without operands the line ends after the byte count; otherwise the operand follows
            // as it was typed.
            if (named) line += " " + std::string(op);
            line += "\n";
            (void)out->Write(line);
        });
}

} // namespace ombrel
