/*
 * Copies the arguments after argv[0] byte for byte, without conversion.
 */
#include "cmd/ombrel/args.hpp"

std::vector<std::string> processArgs(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}
