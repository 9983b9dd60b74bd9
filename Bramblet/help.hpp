// The help topics and the help viewer's state.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Bramblet/editor.hpp"

namespace bramblet {

struct helpLink {
    int y = 0;  // line in the topic
    int x0 = 0; // index of the "<"
    int x1 = 0; // index just after the ">"
    std::string name;
    bool operator==(const helpLink&) const = default;
};

struct helpView {
    std::string title;
    std::vector<std::u32string> lines;
    int top = 0;
    int link = -1; // selected link; -1 when the topic has none
    std::vector<std::string> history;
    KeyMode keys = KeyMode::modern;

    std::vector<helpLink> links() const;
    void show(std::string_view name);
    // One event on a screen of that many rows; false closes the viewer.
    bool key(const Event& ev, int rows);
};

inline constexpr int helpHistoryMax = 20;

// The topic a name stands for: a menu label's "&" and trailing "..." go, aliases apply.
std::string topicName(std::string_view name);
// Title and text of a topic; a name that is no topic gives "Getting Started".
std::pair<std::string, std::string> topicText(std::string_view name, KeyMode keys);
std::string keyboardTopic(KeyMode keys);
std::string keyCodesTopic();
// The names of the fixed topics, in table order.
std::vector<std::string> helpTopicNames();

} // namespace bramblet
