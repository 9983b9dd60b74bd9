// A shell over in-memory streams and an in-memory file tree, for the built-ins' unit tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libfendral/memfiles.hpp"
#include "ombrel/shell.hpp"
#include "ombrel/utils/table.hpp"

namespace ombrel {

struct runResult {
    std::string out;
    std::string err;
    int status = 0;
};

// Keeps its own references to the file tree and both output buffers, so a test can prepare files
// and read what the shell wrote.
struct utilFixture {
    std::shared_ptr<fendral::MemFiles> files = std::make_shared<fendral::MemFiles>();
    std::shared_ptr<bufferWriter> out = std::make_shared<bufferWriter>();
    std::shared_ptr<bufferWriter> err = std::make_shared<bufferWriter>();
    std::unique_ptr<Shell> sh;

    // input becomes standard input. /w must exist, as it is the shell's folder.
    explicit utilFixture(std::string input = "") {
        fendral::Host h;
        h.files = files;
        h.Stdin = std::make_shared<stringReader>(std::move(input));
        h.Stdout = out;
        h.Stderr = err;
        h.Dir = "/w";
        (void)files->MkdirAll("/w");
        sh = New("sh", h);
        sh->lineno = 1;
    }

    // args starts with the utility's own name. take() empties the buffers, so each result holds
    // only output not yet taken.
    template <class F> runResult run(F entry, std::vector<std::string> args) {
        runResult r;
        r.status = entry(*sh, args);
        r.out = out->take();
        r.err = err->take();
        return r;
    }
};

} // namespace ombrel
