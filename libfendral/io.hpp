// The stream interfaces that files, pipes, the console and the descriptor table speak.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libfendral/error.hpp"

namespace fendral {

// Read fills up to buf.size() bytes and returns how many (at least one when buf is not empty);
// end of input is an Error of kind Errc::eof.
// The other operations are what some readers can do beyond reading; the defaults say that this
// one cannot.
class Reader {
  public:
    virtual ~Reader() = default;
    virtual Result<size_t> Read(std::span<char> buf) = 0;
    // Bytes it handed out that their taker did not use, given back so that whoever reads next
    // gets them first, as if they had never been read. A reader over a seekable file seeks back
    // over them; one that can take nothing back fails with Errc::unsupported. Putting nothing
    // back succeeds or fails as putting bytes back would, so that a reader can be asked first.
    virtual Status PutBack(std::string_view) {
        return fail(Errc::unsupported, "cannot put input back");
    }
    // Copies what the next reads would return, as much of what is there now as buf holds,
    // without taking it: 0 when nothing is there yet, eofError at the end. A reader that cannot
    // look ahead (anything but a pipe of the system) fails with Errc::unsupported.
    virtual Result<size_t> Peek(std::span<char>) {
        return fail(Errc::unsupported, "cannot look ahead");
    }
    // For a reader whose reads may wait (an in-memory pipe): a read that a copier feeding a
    // program can give up. It reads as Read does but returns 0 once stop is set; Wake makes a
    // read waiting at that moment look at stop again. A reader whose reads cannot be given up
    // fails with Errc::unsupported at once, reading nothing.
    virtual Result<size_t> ReadUnlessStopped(std::span<char>, const std::atomic<bool>&) {
        return fail(Errc::unsupported, "the read cannot be stopped");
    }
    virtual void Wake() {}
    // For a regular file: up to buf.size() bytes from offset on, eofError at or past the end,
    // without using the position that Read moves (where that is afterwards is unspecified); and
    // the file's size now. Errc::unsupported from a reader that cannot read at an offset.
    virtual Result<size_t> ReadAt(std::span<char>, std::int64_t) {
        return fail(Errc::unsupported, "cannot read at an offset");
    }
    virtual Result<std::int64_t> Size() { return fail(Errc::unsupported, "no size"); }
    // The OS descriptor (POSIX) or HANDLE value (Windows) behind the reader, so that it can be
    // handed to a started program directly; -1 when closed or when there is none.
    virtual long long nativeHandle() const { return -1; }
};

// Write writes all of data or fails; a short count comes only with an error.
class Writer {
  public:
    virtual ~Writer() = default;
    virtual Result<size_t> Write(std::string_view data) = 0;
    // Moves up to most bytes from the position of from, a regular file of the system that holds
    // no bytes of its own, to here without passing them through memory, and returns how many (0
    // at the file's end). A reader that has gone fails with Errc::brokenPipe; every other failure
    // is Errc::unsupported, having moved nothing, and the caller reads and writes instead.
    virtual Result<size_t> WriteFrom(Reader&, size_t) {
        return fail(Errc::unsupported, "cannot move bytes between files");
    }
    // As Reader::nativeHandle.
    virtual long long nativeHandle() const { return -1; }
};

// A text handed out in order, a piece at a time, to put, stopping at put's first failure and
// returning it. It may be asked for more than once (a save can write it twice) and gives the
// same bytes each time. A large text is thus written without being held whole.
using PutPiece = std::function<Status(std::string_view)>;
using TextPieces = std::function<Status(const PutPiece& put)>;
// A text of one piece; data must outlive the use of the result.
inline TextPieces OnePiece(std::string_view data) {
    return [data](const PutPiece& put) { return put(data); };
}

// The pieces of a text joined into one string (size bytes are reserved).
inline Result<std::string> JoinPieces(const TextPieces& text, size_t size = 0) {
    std::string all;
    all.reserve(size);
    if (auto s = text([&](std::string_view piece) {
            all += piece;
            return Status{};
        });
        !s)
        return std::unexpected(s.error());
    return all;
}

// The descriptor or handle of a stream; -1 for none.
template <class T> long long nativeHandleOf(const T* s) {
    return s ? s->nativeHandle() : -1;
}

// Optional capability of a reader or writer that stands for the null device (reads end at
// once, writes are dropped): a started program gets the platform's null device for it.
class NullDevice {
  public:
    virtual ~NullDevice() = default;
};

// Reads everything up to the end of input, or the first limit bytes. The bytes go straight
// into the string's storage; sizeHint (a file's size, when known) sizes it at once, so that a
// large file is neither copied through a buffer nor moved as the string grows.
inline Result<std::string> readAllFrom(Reader& r, size_t limit = SIZE_MAX, size_t sizeHint = 0) {
    std::string out;
    // One byte past the hint, so that the end of input is seen without growing; a hint past
    // 1 GiB is not trusted that far.
    size_t want = std::min(limit, std::max(std::min(sizeHint, size_t(1) << 30) + 1, size_t(65536)));
    bool ended = false;
    std::optional<Error> failed;
    while (!ended && !failed && out.size() < limit) {
        size_t have = out.size();
        if (have == want) want = have > limit / 2 ? limit : std::max(have * 2, size_t(65536));
        // The count handed to the callback can exceed want (it is the capacity with some
        // library versions): want alone bounds the read.
        out.resize_and_overwrite(want, [&](char* p, size_t) {
            size_t at = have;
            while (at < want) {
                auto got = r.Read(std::span<char>(p + at, want - at));
                if (!got) {
                    if (got.error().is(Errc::eof))
                        ended = true;
                    else
                        failed = got.error();
                    break;
                }
                at += *got;
            }
            return at;
        });
    }
    if (failed) return std::unexpected(*failed);
    return out;
}

} // namespace fendral
