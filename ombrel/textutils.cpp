#include "ombrel/textutils.hpp"

namespace ombrel {

using fendral::Errc;

optResult getopt(const Shell& sh, std::string_view name, std::span<const std::string> args,
                 std::string_view spec) {
    optResult res;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (w.size() < 2 || w[0] != '-') break;
        for (size_t j = 1; j < w.size(); ++j) {
            char c = w[j];
            size_t at = c == ':' ? std::string_view::npos : spec.find(c);
            if (at == std::string_view::npos) {
                usageError(sh, name, "invalid option -- '%c'", c);
                return optResult{};
            }
            if (at + 1 < spec.size() && spec[at + 1] == ':') {
                if (j + 1 < w.size()) {
                    res.opts.push_back({c, w.substr(j + 1)});
                } else if (i + 1 < args.size()) {
                    res.opts.push_back({c, args[++i]});
                } else {
                    usageError(sh, name, "option requires an argument -- '%c'", c);
                    return optResult{};
                }
                break;
            }
            res.opts.push_back({c, {}});
        }
    }
    res.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    res.ok = true;
    return res;
}

fendral::Result<std::string> readInput(const Shell& sh, fendral::Reader& r, size_t sizeHint) {
    // Reads straight into the result; with the file's size known up front the buffer is
    // allocated once instead of being copied at every doubling.
    std::string out;
    out.reserve(sizeHint + 65536);
    size_t used = 0;
    for (;;) {
        if (interrupted(sh)) return fendral::fail(interruptError());
        if (out.capacity() - used < 65536) out.reserve(std::max(2 * out.capacity(), used + 65536));
        out.resize(out.capacity());
        auto n = r.Read(std::span<char>(out.data() + used, out.size() - used));
        if (!n) {
            out.resize(used);
            if (n.error().is(Errc::eof)) return out;
            return std::unexpected(n.error());
        }
        used += *n;
    }
}

namespace {

// eachInput with the step given each input's own buffer, which it may take over.
int eachInputOwned(const Shell& sh, std::string_view name, std::span<const std::string> operands,
                   const std::function<void(std::string_view, std::string&)>& step) {
    static const std::string stdinOperand = "-";
    std::span<const std::string> list = operands;
    if (list.empty()) list = std::span<const std::string>(&stdinOperand, 1);
    int status = 0;
    for (const std::string& op : list) {
        if (interrupted(sh)) return 1;
        auto in = openInput(sh, op);
        if (!in) {
            utilError(sh, name, "%s: %s", op, errText(in.error()));
            status = 1;
            continue;
        }
        auto data = readInput(sh, *in->r, in->sizeHint);
        (void)in->close();
        if (!data) {
            if (data.error().is(Errc::interruptCtl)) return 1;
            utilError(sh, name, "%s: %s", op, errText(data.error()));
            status = 1;
            continue;
        }
        step(op, *data);
    }
    return status;
}

} // namespace

int eachInput(const Shell& sh, std::string_view name, std::span<const std::string> operands,
              const inputStep& step) {
    return eachInputOwned(sh, name, operands,
                          [&](std::string_view op, std::string& data) { step(op, data); });
}

std::pair<std::string, int> readAll(const Shell& sh, std::string_view name,
                                    std::span<const std::string> operands) {
    std::string all;
    // The first input's buffer becomes the result, so a single input is never copied.
    int status = eachInputOwned(sh, name, operands, [&](std::string_view, std::string& data) {
        if (all.empty())
            all = std::move(data);
        else
            all.append(data);
    });
    return {std::move(all), status};
}

std::vector<std::string_view> splitLines(std::string_view data) {
    std::vector<std::string_view> lines;
    if (data.empty()) return lines;
    if (data.back() == '\n') data.remove_suffix(1);
    size_t start = 0;
    for (;;) {
        size_t nl = data.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(data.substr(start));
            return lines;
        }
        lines.push_back(data.substr(start, nl - start));
        start = nl + 1;
    }
}

std::string quoteArg(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\"'\"'";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

} // namespace ombrel
