// The few process-wide platform services that the program entry needs before the host record
// exists, and that the host's own services share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libfendral/error.hpp"
#include "libfendral/osfiles.hpp"

namespace fendral {

// Called once by the program entry before anything else. On POSIX it ignores SIGPIPE (a write
// to a pipe without reader then fails with Errc::brokenPipe instead of ending the shell),
// remembers the process umask and clears it: files the host creates get exactly the permission
// bits their callers pass (callers clear the shell's umask bits), and started programs get
// Cmd::Umask or, when that is absent, the remembered mask. Returns the remembered mask, the
// shell's starting umask; later calls return the same value. On Windows it only stops the
// system's critical-error dialogs and returns 022.
std::uint32_t InitProcess();
// Whether standard descriptor fd (0 to 2) was closed when the process started. On POSIX
// InitProcess puts the null device there (close-on-exec), so that no descriptor the process opens
// takes the number; Windows has no such numbers and always says false.
bool StartedClosed(int fd);
// The mask InitProcess remembered; absent before it ran.
std::optional<std::uint32_t> StartUmask();

// The process environment block, entries "name=value" in their order (UTF-8 on Windows).
std::vector<std::string> ProcessEnv();
// The current directory at start in the platform's form (ShellPath turns it into a slash path).
Result<std::string> StartDir();
// The file of the running program in the platform's form.
Result<std::string> ProgramFile();
// Whether standard input is a character device (a terminal, a console, /dev/null).
bool StdinIsCharDevice();
// Whether a descriptor (a HANDLE on Windows) is a regular file on disk, whose reads never wait.
bool HandleIsRegularFile(long long handle);
// Whether a descriptor is a terminal (a console handle on Windows).
bool HandleIsTerminal(long long handle);
// Whether the input descriptor reads the regular file that the output descriptor writes and has
// bytes of it still ahead: copying the one to the other would read back its own output.
bool HandleFeedsItself(long long in, long long out);
// Whether a read of the descriptor would return at once (input, its end or an error is there),
// waiting at most ms milliseconds. Always true on Windows, whose console reads end on Ctrl+C.
bool HandleReadable(long long handle, int ms);
// Reads a whole file (at most its first limit bytes), or removes one, named by a native path as
// the command line gave it.
Result<std::string> ReadNativeFile(const std::string& path, size_t limit = SIZE_MAX);
Status RemoveNativeFile(const std::string& path);
// A hint that a large block of memory (aligned to its size) may be backed by large pages, so
// that filling it faults once per large page rather than once per page. Nothing may come of it.
void AdviseLargePages(void* block, size_t bytes);
// A hint that the pages of a block are about to be written: they are made present in one call
// rather than faulted in one by one. Nothing may come of it.
void PrefaultPages(void* block, size_t bytes);
// CPU time in microseconds, as user and system time: this process's own (every thread) and that
// of the programs it has waited for.
struct CPUTimes {
    std::int64_t user = 0, sys = 0, childUser = 0, childSys = 0;
};
CPUTimes ProcessCPUTimes();
// Adds the time of an ended program (its native handle) to the waited programs' total; POSIX
// keeps that total itself.
void CountEndedProgram(long long handle);
// This process's id and its parent's, as the system numbers processes.
std::int64_t ProcessId();
std::int64_t ParentProcessId();
// Ends the process with status at once: no static destructors, no atexit handlers.
[[noreturn]] void ExitNow(int status);
// Ends the process at once as the interrupt (Ctrl+C) ends a program, so that whoever waits for
// it learns that the interrupt ended it: POSIX by SIGINT, Windows with the Ctrl+C exit code.
[[noreturn]] void ExitByInterrupt();

// The process's standard input, output and error as files with their native handles; closing one
// does not close the descriptor.
std::array<std::shared_ptr<OSFile>, 3> StdStreams();
// The descriptors above 2 that the process inherited, in ascending order (POSIX: every one open
// now, so it is called first; Windows: those of the C runtime's descriptor block in the start-up
// information): each as a reader, a writer or both as it was opened (Windows: both), made
// close-on-exec (not inheritable), so that a started program gets one only at its number.
// Closing one does not close the descriptor.
std::vector<CmdFd> InheritedStreams();

} // namespace fendral
