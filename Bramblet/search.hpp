// What Find and Replace look for, and how they match it.
#pragma once

#include <string>
#include <string_view>

namespace bramblet {

struct dialog;

struct findState {
    std::string what;
    std::string to;
    bool matchCase = false;
    bool wholeWord = false;
    bool used = false;

    // Whether pat stands at index of l, by the case and whole-word options.
    bool matchAt(const std::u32string& l, int index, const std::u32string& pat) const;
    // The Find (or Replace) dialog, its fields filled from these options; word, when not
    // empty, is the text to find instead of the last one.
    dialog box(std::string_view title, bool replace, std::string_view word) const;
    // The text and options of a dialog made by box.
    void take(const dialog& d);
};

// A place in the text by character index.
struct textPos {
    int y = 0;
    int index = 0;
    bool operator==(const textPos&) const = default;
};

} // namespace bramblet
