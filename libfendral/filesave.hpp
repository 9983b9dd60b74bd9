// Reading a whole file and saving one so that a failure at any point leaves the old text whole:
// the one saving code of both editors, over the host's file service.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "libfendral/host.hpp"

namespace fendral {

struct ReadOptions {
    // More than this fails with "PATH: too large to edit (more than N MiB)", so that a device or
    // a pipe that never ends stops.
    size_t limit = SIZE_MAX;
    // A symbolic link as the last element is refused, not followed.
    bool noFollow = false;
    // Anything but a regular file (a device, a pipe) is refused before it is read.
    bool regularOnly = false;
};

// Errc::invalid "PATH: not a regular file" when path exists and is neither a regular file nor
// a folder (whose open fails on its own), so that an editor never reads a device or a pipe.
Status RefuseIrregular(Files& files, const std::string& path);

// The whole content of a file; an open or read failure unchanged.
Result<std::string> ReadWholeFile(Files& files, const std::string& path,
                                  const ReadOptions& opt = {});

// Reads an open file to its end, or its first limit bytes, and closes it; a failing close after
// the read is not reported.
Result<std::string> ReadAndClose(File& f, size_t limit = SIZE_MAX);

// Writes the pieces in turn and closes the file; with sync, makes them durable first where the
// file can be synced. The first failure is returned: a write's, the sync's, else the close's.
Status WriteAndClose(File& f, std::initializer_list<std::string_view> pieces, bool sync);
Status WriteAndClose(File& f, const TextPieces& text, bool sync);

struct SaveOptions {
    // Permission bits of a file that does not exist yet (the caller's umask already cleared).
    std::uint32_t newPerm = 0666;
    // The new text goes first to ".NAME" followed by this, in the folder of the file.
    std::string tmpSuffix = ".ombrel-new";
    // Overwrite a read-only file.
    bool force = false;
};

// Replaces the file at path (a cleaned slash path) with data.
// - A symbolic link is followed to its final target, which is saved like any other file; the
//   link stays a link.
// - A file that exists and is read-only (no write bit, or not writable by this process) is
//   refused with Errc::readOnly unless forced.
// - The data goes to a new file beside the target, is made durable, gets the old file's
//   permission bits, owner and group (where the platform lets them be set), and is renamed over
//   it; the folder is synced after.
// - A file with more than one link keeps its identity: it is written in place, but only after
//   the full new text is durable in the file beside it, which stays there when the in-place
//   write fails (the error then names it).
// - A file whose folder takes no new file is written in place only once the room for the whole
//   new text is reserved on its device; a full device then fails with the old bytes whole, and
//   where no room can be reserved the save is refused before the file is touched.
// - Something that is no regular file (a device, a pipe) is written in place.
Status SaveFile(Files& files, const std::string& path, std::string_view data,
                const SaveOptions& opt);
Status SaveFile(Files& files, const std::string& path, const TextPieces& data,
                const SaveOptions& opt);

// The parent folder and the last element of a cleaned absolute slash path.
std::pair<std::string, std::string> SplitPath(const std::string& p);

// The one path of the file that path (a cleaned absolute slash path) names, whatever links lead
// to it, its folders' included, so that every name of a file gives the same text. A name that
// does not exist (yet) is its folder's final path joined with its last element. Where links
// cannot be told at all, the path as it is; fails only on a loop of links.
Result<std::string> FinalPathOf(Files& files, const std::string& path);

} // namespace fendral
