// The path and file helpers the file utilities share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "libfendral/host.hpp"
#include "ombrel/shell.hpp"

namespace ombrel {

// The shell's file service.
fendral::Files& files(const Shell& sh);
// dir and name joined by one "/".
std::string joinPath(std::string_view dir, std::string_view name);
// Whether two paths are the same, case aside on Windows.
bool samePath(std::string_view a, std::string_view b);
// True when inner is outer itself or lies below it.
bool within(std::string_view inner, std::string_view outer);
// Whether two records are of one file (same device and inode, when the platform has them).
bool sameFile(const fendral::FileInfo& a, const fendral::FileInfo& b);
// An octal mode word into out: 1, or 0 when it is not one.
int parseOctalWord(std::string_view w, std::uint32_t& out);

struct optResult;
// Whether -i is in force: the later of -i and -f wins.
bool asking(const optResult& o);
// A name written with a trailing slash names a folder; the host reads it without the slash, so a
// file (or a link to one) reached that way is refused instead of being used as named.
bool namesFolder(std::string_view op);
// An operand with a trailing slash that names a file.
bool slashOnFile(const Shell& sh, std::string_view op);

} // namespace ombrel
