// The interactive loop: prompts, continuation lines, history and the run of each command, over
// the line editor at the console or over plain lines from descriptor 0.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/host.hpp"
#include "libfendral/io.hpp"
#include "ombrel/lineedit.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// Where the loop reads its lines: shows the prompt and returns one line without its line end.
class lineSource {
  public:
    virtual ~lineSource() = default;
    virtual fendral::Result<std::string> readLine(const std::string& prompt) = 0;
};

class editorSource : public lineSource {
  public:
    explicit editorSource(std::shared_ptr<lineEditor> e) : e(std::move(e)) {}
    fendral::Result<std::string> readLine(const std::string& prompt) override {
        return e->readLine(prompt);
    }
    std::shared_ptr<lineEditor> e;
};

// Lines from a reader through a 4,096-byte buffer; the prompts go to out.
class plainSource : public lineSource {
  public:
    plainSource(std::shared_ptr<fendral::Reader> in, std::shared_ptr<fendral::Writer> out)
        : in(std::move(in)), out(std::move(out)) {}
    fendral::Result<std::string> readLine(const std::string& prompt) override;

    std::shared_ptr<fendral::Reader> in;
    std::shared_ptr<fendral::Writer> out;

  private:
    std::string buf_;
    size_t pos_ = 0;
};

// Runs the loop; t is the console key terminal or null for plain lines. The final status.
int RunInteractive(Shell& sh, std::shared_ptr<fendral::KeyTerminal> t);
// The loop over any line source; ed is the line editor when src is its source.
int runPrompt(Shell& sh, lineSource& src, lineEditor* ed = nullptr);
// One complete command text, continuation lines included.
fendral::Result<std::string> readCommand(Shell& sh, lineSource& src);
// The expanded prompt variable ("PS1" or "PS2"); the raw value when expansion fails.
std::string prompt(Shell& sh, const std::string& name);
// Parses and runs one entered text: (exit was run, its status).
std::pair<bool, int> runInteractive(Shell& sh, std::string_view text);

// ---- Completion and history ----

// The start of the word before the cursor and its candidates, sorted bytewise.
std::pair<int, std::vector<std::string>> completions(Shell& sh, const std::string& line,
                                                     int cursor);
// The history file's slash path, or empty for none.
std::string historyFile(const Shell& sh);
void loadHistory(Shell& sh, lineEditor& e);
void saveHistory(Shell& sh, const std::string& line);

} // namespace ombrel
