// The process arguments after the program name, as UTF-8 texts.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> processArgs(int argc, char** argv);
