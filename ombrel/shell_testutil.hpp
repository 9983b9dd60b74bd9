// A shell for unit tests: in-memory files, a fixed standard input, captured output and errors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libfendral/memfiles.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// Wires one Host to files and writers that the struct also keeps, so a test can reach them
// directly while it drives the shell through -> or *.
struct testShell {
    std::shared_ptr<fendral::MemFiles> files = std::make_shared<fendral::MemFiles>();
    std::shared_ptr<bufferWriter> out = std::make_shared<bufferWriter>();
    std::shared_ptr<bufferWriter> err = std::make_shared<bufferWriter>();
    std::unique_ptr<Shell> sh;

    explicit testShell(std::string input = "", std::vector<std::string> env = {},
                       std::string dir = "/", std::string arg0 = "ombrel") {
        fendral::Host h;
        h.files = files;
        h.Stdin = std::make_shared<stringReader>(std::move(input));
        h.Stdout = out;
        h.Stderr = err;
        h.Env = std::move(env);
        // Copied rather than moved, because the next line still reads dir.
        h.Dir = dir;
        // A start directory such as "/work" is made before New runs; "/" needs no such step.
        if (dir != "/") (void)files->MkdirAll(dir);
        sh = New(std::move(arg0), std::move(h));
    }
    Shell* operator->() { return sh.get(); }
    Shell& operator*() { return *sh; }
};

} // namespace ombrel
