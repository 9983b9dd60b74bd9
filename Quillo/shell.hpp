// Shell commands run from the editor: on the text console, as filters over lines, and as
// readers of a command's output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quillo/editor.hpp"

namespace quillo {

// "!" replaced by the last shell command; "\!" is a plain "!".
Result<std::string> expandBang(const Editor& e, std::string_view text);
// The command text to run: expanded, not empty, and remembered as the last one.
Result<std::string> shellCommand(Editor& e, std::string_view text);
// Runs a command with its input from the bytes (none: an empty input) and its output captured,
// without the console and without an interrupt signal.
std::pair<std::string, Status> runCommand(Editor& e, const std::string& command,
                                          std::optional<std::string_view> input);
// Runs a command on a fresh text console below the header lines, then waits for a key. Without
// input the command reads what the user types on the console.
void onConsole(Editor& e, const std::string& command, const std::vector<std::string>& header,
               std::optional<std::string_view> input);
// Runs a command at the terminal itself where the shell and the screen can hand it over (false
// where they cannot), then takes a key as the console's closing prompt does.
bool atTerminal(Editor& e, const std::string& command, const std::vector<std::string>& header);
// The output's lines, and "shell returned: ..." when the command failed.
std::vector<std::string> outputLines(std::string_view output, const Status& status);

// The ex commands; lines are 1-based, except filter's 0-based range.
Status bang(Editor& e, int first, int last, int count, std::string_view arg);
Status filter(Editor& e, int a, int b, const std::string& command);
Status readCommand(Editor& e, int first, int last, int count, std::string_view arg);
Status writeToCommand(Editor& e, int first, int last, int count, std::string_view arg);
Status runShell(Editor& e);

} // namespace quillo
