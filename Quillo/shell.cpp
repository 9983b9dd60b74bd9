/*
 * Expands the text of a shell command, runs it through the editor's shell and puts the output into
 * the buffer or onto a console. Filters and reads capture the output and touch the buffer only
 * after the command has succeeded, while the console commands show output and failures there and
 * leave the buffer alone. Each run calls recoveryIdle first, and all but the terminal hand-over
 * start a key pump before the command and finish it right after. The streams are shared pointers
 * that get closed or emptied, not destroyed, when the command ends, since a program may still hold
 * them.
 */
#include "Quillo/shell.hpp"

#include <algorithm>
#include <mutex>

#include "Quillo/console.hpp"
#include "Quillo/ex.hpp"
#include "Quillo/keys.hpp"
#include "Quillo/pump.hpp"

namespace quillo {

namespace {

constexpr std::string_view continuePrompt = "Press ENTER or type command to continue";
constexpr std::string_view noShell =
    "E319: Sorry, the command is not available in this version: there is no shell";

// A program's input copier may read after its command has returned, so the reader owns its
// bytes and lets them go once the command is over.
class bytesReader : public fendral::Reader {
  public:
    explicit bytesReader(std::string_view data) : data_(data) {}
    Result<std::size_t> Read(std::span<char> buf) override {
        // The lock is needed because a late Read can come from another thread while close() frees
        // the bytes.
        std::lock_guard lock(mu_);
        if (off_ >= data_.size()) return std::unexpected(fendral::eofError());
        std::size_t n = std::min(buf.size(), data_.size() - off_);
        std::copy_n(data_.begin() + std::ptrdiff_t(off_), n, buf.begin());
        off_ += n;
        return n;
    }
    void close() {
        std::lock_guard lock(mu_);
        // With no data and offset 0, every later Read takes the end-of-input branch.
        data_ = std::string();
        off_ = 0;
    }

  private:
    std::mutex mu_;
    std::string data_;
    std::size_t off_ = 0;
};

// Collects a command's output until it is taken; later writes are dropped.
class bytesWriter : public fendral::Writer {
  public:
    Result<std::size_t> Write(std::string_view data) override {
        std::lock_guard lock(mu_);
        if (!taken_) out_.append(data);
        // The full size is returned even when the bytes are dropped, so a late writer sees success
        // and not a short write.
        return data.size();
    }
    std::string take() {
        std::lock_guard lock(mu_);
        taken_ = true;
        return std::move(out_);
    }

  private:
    std::mutex mu_;
    std::string out_;
    bool taken_ = false;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? " | " : "") + lines[i];
    return out;
}

std::vector<Line> outputText(std::string_view output) {
    if (output.empty()) return {};
    return decodeFile(output).lines;
}

// Lines a to b are 0-based and inclusive: a = 1, b = 2 encodes two lines starting at index 1. The
// line ends are LF whatever the buffer's file format.
std::string linesInput(const Editor& e, int a, int b) {
    return encodeFile(e.buf.lines, false, std::size_t(a), std::size_t(b - a + 1));
}

} // namespace

Result<std::string> expandBang(const Editor& e, std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash is dropped only directly before "!". In \\! the first backslash is copied
        // and the second escapes the mark, giving \!.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '!') {
            out += '!';
            ++i;
        } else if (text[i] == '!') {
            if (e.lastShell.empty()) return fendral::fail(exError("E34: No previous command"));
            // The inserted command is not scanned again, so a "!" inside it stays as it is.
            out += e.lastShell;
        } else {
            out += text[i];
        }
    }
    return out;
}

Result<std::string> shellCommand(Editor& e, std::string_view text) {
    if (!e.shell) return fendral::fail(exError(std::string(noShell)));
    auto command = expandBang(e, trimWhite(text));
    if (!command) return command;
    // Checked after expansion; on any error lastShell keeps its old value.
    if (command->empty()) return fendral::fail(exError("E471: Argument required"));
    // The expanded text is stored: after "echo one", the argument "! two" runs and remembers "echo
    // one two", which the next "!" repeats in full.
    e.lastShell = *command;
    return command;
}

std::pair<std::string, Status> runCommand(Editor& e, const std::string& command,
                                          std::optional<std::string_view> input) {
    // A command may touch files too: the copies being written are done first.
    e.recoveryIdle();
    auto in = std::make_shared<bytesReader>(input.value_or(std::string_view()));
    auto out = std::make_shared<bytesWriter>();
    // The pump watches for Ctrl+C, so that a command that hangs can be stopped; other keys
    // typed meanwhile stay queued for the editor.
    std::shared_ptr<keyPump> pump = e.startPump();
    Status s = e.shell->Run(
        command, ShellIO{.Stdin = in, .Stdout = out, .Interrupt = pump->interruptSignal()});
    pump->finish();
    in->close();
    // An interrupt overrides the command's own status, even a success, so callers leave the text
    // unchanged.
    if (pump->takeInterrupt()) return {out->take(), fendral::fail(exError("Interrupted"))};
    return {out->take(), s};
}

void onConsole(Editor& e, const std::string& command, const std::vector<std::string>& header,
               std::optional<std::string_view> input) {
    e.recoveryIdle();
    auto c = std::make_shared<console>(e);
    for (const std::string& h : header) (void)c->Write(h + "\n");
    std::shared_ptr<keyPump> pump = e.startPump();
    c->pump = pump;
    auto in = std::make_shared<bytesReader>(input.value_or(std::string_view()));
    std::shared_ptr<fendral::Reader> stdinReader = c;
    // Input that is present but empty still replaces the console as the source; only nullopt lets
    // the command read typed keys.
    if (input) stdinReader = in;
    Status s = e.shell->Run(
        command, ShellIO{.Stdin = stdinReader, .Stdout = c, .Interrupt = pump->interruptSignal()});
    pump->finish();
    if (!s) c->report("shell returned: " + s.error().text() + "\n");
    in->close();
    // Closes the console on every way out, also when waiting for the key throws. It must stay open
    // until then, as the prompt is shown on it.
    struct closer {
        console& c;
        ~closer() { c.close(); }
    } done{*c};
    c->waitForEnter();
}

bool atTerminal(Editor& e, const std::string& command, const std::vector<std::string>& header) {
    // Only a screen of the kind that stands on a real terminal can hand it over; one drawn
    // elsewhere has none.
    auto* sc = dynamic_cast<fendral::screen::SuspendCap*>(e.scr);
    // False is returned only before the command has run, so bang can run it on the console without
    // running it twice.
    if (!e.shell || !sc || !e.shell->HasTerminal()) return false;
    e.recoveryIdle();
    if (!sc->Suspend()) {
        (void)sc->Resume();
        return false;
    }
    e.shell->RunAtTerminal(command, header, continuePrompt);
    (void)sc->Resume();
    Code k = e.rawKey();
    // These keys only dismiss the prompt. Any other key goes to the front of the queue and becomes
    // the editor's next key.
    if (k != ' ' && k != keys::Enter && k != keys::Esc && k != keys::ctrl('c') &&
        k != keys::ctrl('j'))
        e.keys.queue.push_front(k);
    e.redraw();
    return true;
}

std::vector<std::string> outputLines(std::string_view output, const Status& status) {
    std::vector<std::string> lines;
    if (!output.empty()) {
        // Only one final newline is removed, so "a\n\n" gives "a" and an empty line, and "\n"
        // alone gives one empty line.
        if (output.back() == '\n') output.remove_suffix(1);
        for (;;) {
            auto nl = output.find('\n');
            lines.emplace_back(output.substr(0, nl));
            if (nl == std::string_view::npos) break;
            output.remove_prefix(nl + 1);
        }
    }
    if (!status) lines.push_back("shell returned: " + status.error().text());
    return lines;
}

Status bang(Editor& e, int first, int last, int count, std::string_view arg) {
    auto command = shellCommand(e, arg);
    if (!command) return std::unexpected(command.error());
    // A count above zero means a range was given, which makes this a filter; the 1-based lines
    // become 0-based here.
    if (count > 0) return filter(e, first - 1, last - 1, *command);
    std::vector<std::string> header;
    if (e.Modified()) header.emplace_back("[No write since last change]");
    header.push_back(":!" + *command);
    if (atTerminal(e, *command, header)) return {};
    onConsole(e, *command, header, std::nullopt);
    return {};
}

Status filter(Editor& e, int a, int b, const std::string& command) {
    auto [output, s] = runCommand(e, command, linesInput(e, a, b));
    // An interrupt is passed on as it is; other failures are joined with the output into one
    // message, such as "fail: bad input | shell returned: exit status 1".
    if (!s && s.error().message() == "Interrupted") return s;
    if (!s) return fendral::fail(exError(joined(outputLines(output, s))));
    e.replaceLines(a, b + 1, outputText(output));
    int line = std::min(a, int(e.buf.lines.size()) - 1);
    e.cur = pos{line, firstNonBlank(e.buf.lines[std::size_t(line)])};
    int n = b - a + 1;
    if (n > 2) e.message(std::to_string(n) + " lines filtered");
    return {};
}

Status readCommand(Editor& e, int, int last, int, std::string_view arg) {
    auto command = shellCommand(e, arg);
    if (!command) return std::unexpected(command.error());
    auto [output, s] = runCommand(e, *command, std::nullopt);
    if (!s && s.error().message() == "Interrupted") return s;
    if (!s) return fendral::fail(exError(joined(outputLines(output, s))));
    // The 1-based last line doubles as the 0-based index just after it, so 0 inserts above the
    // first line.
    putLines(e, last, outputText(output));
    return {};
}

Status writeToCommand(Editor& e, int first, int last, int count, std::string_view arg) {
    auto command = shellCommand(e, arg);
    if (!command) return std::unexpected(command.error());
    // Without a range the whole buffer is sent.
    std::string input = count == 0 ? linesInput(e, 0, int(e.buf.lines.size()) - 1)
                                   : linesInput(e, first - 1, last - 1);
    onConsole(e, *command, {":w !" + *command}, input);
    return {};
}

Status runShell(Editor& e) {
    if (!e.shell) return fendral::fail(exError(std::string(noShell)));
    e.recoveryIdle();
    auto c = std::make_shared<console>(e);
    c->draw();
    std::shared_ptr<keyPump> pump = e.startPump();
    c->pump = pump;
    Status s = e.shell->Interactive(
        ShellIO{.Stdin = c, .Stdout = c, .Interrupt = pump->interruptSignal()});
    pump->finish();
    // There is no closing prompt here, so a key typed after the shell ends is left for the editor.
    c->close();
    if (!s) return fendral::fail(exError("shell returned: " + s.error().text()));
    return {};
}

bool Editor::filterOperator(int start, int end) {
    // The range is relative to the cursor: start 1 and end 3 give ".,.+2". The cursor therefore
    // has to move to start before the line is executed, and it stays there if the user cancels.
    std::string range = end > start ? ".,.+" + std::to_string(end - start) : ".";
    cur = pos{start, firstNonBlank(buf.lines[std::size_t(start)])};
    auto [line, ok] = readLineWith(":", range + "!");
    if (!ok) return false;
    ex(line);
    return true;
}

} // namespace quillo
