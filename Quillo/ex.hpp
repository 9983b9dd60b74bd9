// The ex command line and the commands behind it: addresses and ranges, file and line commands,
// the pager, and the options.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quillo/editor.hpp"

namespace quillo {

// An ex command's error: its text is the message shown.
Error exError(std::string text);
// A letter of the command names: ASCII and the Latin-1 letters, read byte by byte.
bool isNameLetter(char c);
// The text without white space (tab, line feed, vertical tab, form feed, return, space) at
// either end.
std::string_view trimWhite(std::string_view s);
// The whole text as a decimal number of at least 1; past the int range it is the largest int.
bool wholeCount(std::string_view s, int& n);

// Line numbers here are 1-based; 0 stands above line 1 where a command allows it.
struct exAddress {
    std::int64_t line = -1; // -1: no address
    std::string_view rest;
};
struct exRange {
    int first = 0, last = 0;
    int count = 0; // addresses given: 0, 1 or 2
    std::string_view rest;
};

Status exLine(Editor& e, std::string_view line, std::vector<std::string>& output, bool nested);
// The full name of the command a typed name abbreviates (the first that it fits, in the table's
// order); empty for none.
std::string_view exCommandName(std::string_view word);
Result<exRange> parseRange(Editor& e, std::string_view text);
Result<exAddress> parseAddress(Editor& e, std::string_view text);
Result<exAddress> parseAddressFrom(Editor& e, std::string_view text, std::int64_t base);
// The text up to the first unescaped delimiter (a backslash before it is dropped) and what
// follows that delimiter.
std::pair<std::string, std::string_view> splitDelim(std::string_view text, char delim);
void reportLines(Editor& e, int n, std::string_view word);
// Runs a :global's command on its marked lines (ids in buffer order) when the command is a :d
// without an address, in one pass that leaves the text, ids, registers, message and cursor as
// a :d on each marked line still there, in turn, would; false, with nothing done, otherwise.
bool globalDelete(Editor& e, std::span<const std::uint64_t> marked, std::string_view command);

// File and line commands.
Status write(Editor& e, int first, int last, int count, std::string_view arg, bool force);
Status edit(Editor& e, std::string_view arg, bool force);
Status readFile(Editor& e, int first, int last, int count, std::string_view arg);
void putLines(Editor& e, int index, std::vector<Line> lines);
Status moveLines(Editor& e, int first, int last, int count, int dest, bool move);
std::string printLine(const Editor& e, int index, bool number, bool list);
void show(Editor& e, const std::vector<std::string>& output);
std::vector<fendral::screen::Cell> textCells(std::u32string_view text);

// Options.
struct optionDef {
    std::string name, shortName;
    bool* b = nullptr;
    int* n = nullptr;
    std::string* s = nullptr;
    std::vector<std::string> values;
};
std::vector<optionDef> optionDefs(Editor& e);
Status set(Editor& e, std::string_view arg, std::vector<std::string>& output);
Status setOne(Editor& e, std::string_view word, std::vector<std::string>& output);
std::string optionShown(const optionDef& row);
std::string optionsShown(Editor& e, bool all);

} // namespace quillo
