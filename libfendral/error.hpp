// Error values shared by every module: a kind, a message, an optional cause.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace fendral {

// Every failure class that callers tell apart.
enum class Errc {
    other,
    eof,         // end of input
    notExist,    // does not exist
    exist,       // already exists
    permission,  // permission denied
    notDir,      // "not a directory"
    isDir,       // "is a directory"
    notEmpty,    // "directory not empty"
    invalid,     // invalid argument (bad path, NUL byte, bad encoding)
    closed,      // use of a closed file or descriptor
    brokenPipe,  // the reader of a pipe has gone
    timeout,     // a wait that timed out
    unsupported, // not available on this platform
    noTerminal,  // "no terminal to edit on here"
    interrupted, // a read or wait ended by an interrupt
    readOnly,    // a save refused: the file is read-only and the save was not forced
    sameFile,    // an input refused: it is the file its output goes to
    // A kind of the layer that made it (the shell's control flow), which numbers its values in
    // `code`: one value type carries them through every layer, and the host never reads them.
    control,
};

class Error {
  public:
    Error() = default;
    Error(Errc kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Error(Errc kind, std::string message, Error cause)
        : kind_(kind), message_(std::move(message)),
          cause_(std::make_shared<const Error>(std::move(cause))) {}

    Errc kind() const { return kind_; }
    // The message of this value alone, without its causes.
    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    // The innermost cause (this value when there is none).
    const Error& root() const { return cause_ ? cause_->root() : *this; }

    // True when this error or any error it wraps is of the kind.
    bool is(Errc kind) const { return kind_ == kind || (cause_ && cause_->is(kind)); }
    // This error or the first error it wraps that is of the kind; null when there is none.
    const Error* find(Errc kind) const {
        if (kind_ == kind) return this;
        return cause_ ? cause_->find(kind) : nullptr;
    }

    // The full text: "message: cause text", or the message alone.
    std::string text() const {
        if (!cause_) return message_;
        if (message_.empty()) return cause_->text();
        return message_ + ": " + cause_->text();
    }

    // Extra integer payload: the status of a control error, a line number, an OS error code.
    int status = 0;
    // For Errc::control: which value, as the layer that made it numbers them.
    int code = 0;
    // A failed file operation record (PathError in host.hpp): 1 when the message is
    // "op path", 2 when it is "op old new"; 0 for every other error.
    int paths = 0;

  private:
    Errc kind_ = Errc::other;
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <class T> using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Cold: the paths that fail are laid out apart from those that go on, so that the code a
// command runs through sits in fewer cache lines.
[[gnu::cold]] inline std::unexpected<Error> fail(Errc kind, std::string message) {
    return std::unexpected(Error(kind, std::move(message)));
}
[[gnu::cold]] inline std::unexpected<Error> fail(Error e) {
    return std::unexpected(std::move(e));
}

// Whether r failed with Errc::unsupported: what an operation says that a value cannot do.
template <class T> bool cannot(const Result<T>& r) {
    return !r && r.error().is(Errc::unsupported);
}

// The error kinds that the utilities make, with their fixed texts.
inline Error notDirError() {
    return Error(Errc::notDir, "not a directory");
}
inline Error isDirError() {
    return Error(Errc::isDir, "is a directory");
}
inline Error notEmptyError() {
    return Error(Errc::notEmpty, "directory not empty");
}
inline Error eofError() {
    return Error(Errc::eof, "EOF");
}
inline Error errNoTerminal() {
    return Error(Errc::noTerminal, "no terminal to edit on here");
}

} // namespace fendral
