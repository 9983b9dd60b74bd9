// The program service over the operating system: finds program files on the shell's PATH and
// starts them with arbitrary readers and writers as their standard streams.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "libfendral/host.hpp"
#include "libfendral/sync.hpp"

namespace fendral {

// Optional capability of a Processes value that hands streams with a native handle to its
// programs as they are: an operating-system pipe, so that two programs joined by it exchange
// their data without the shell copying it.
class ProgramPipes {
  public:
    virtual ~ProgramPipes() = default;
    // A new pipe: its reader end and its writer end, both with a native handle and inherited by
    // no program that is not given one as a standard stream.
    virtual Result<std::pair<std::shared_ptr<File>, std::shared_ptr<File>>> Pipe() = 0;
};

// Streams with a native handle (an OSFile) are handed to the program itself at their
// numbers, those that offer NullDevice are the null device, and any other reader or writer is
// connected through an OS pipe and copied by a thread of the service. Wait waits for the program
// and for its output copiers, which copy until every writer has closed the pipe (a background
// child of the program that holds it too), never for the copier of its input. A program that
// Interrupt or Kill reached stops its copiers once it has ended, with what the pipes hold then.
// The child gets its three streams and Cmd::Fds and nothing else, the default signal
// dispositions and an empty signal mask (POSIX), and Cmd::Umask. Interrupt and Kill never reach
// another process once the program's record has been collected.
//
// POSIX: Interrupt sends SIGINT, Kill SIGKILL; a program ended by a signal gives 128 + its
// number. Every process offers StoppableProcess. After ControlTerminal, a program started with
// Foreground and OwnGroup is a process group of its own and the terminal's foreground group;
// TakeTerminal gives the terminal back to the shell's group (and the modes the shell found, after
// a job that was stopped or killed), and a job that the terminal's Ctrl+C killed raises SIGINT in
// the shell as well. Windows: both terminate the program, Interrupt as Ctrl+C's end does (status
// 130), Kill with exit code 1; the status is windowsExitStatus of the exit code, and a process
// tells an exception in its EndNote. A .bat or .cmd file is run by cmd.exe with arguments quoted by
// cmd.exe's rules; an argument that cannot be passed to it safely refuses the start.
//
// StartStage (POSIX) writes the state to a file of its own in TMPDIR (else /dev/shm, else /tmp)
// and starts this program with "--stage" and that file's name, which the child removes once it
// has read it; Windows starts no stage child (Errc::unsupported).
class OSProcesses : public Processes, public ProgramPipes, public StageStarter {
  public:
    Result<std::string> LookPath(const std::string& name,
                                 const std::vector<std::string>& dirs) override;
    Result<std::string> LookPathExt(const std::string& name, const std::vector<std::string>& dirs,
                                    const std::string* pathext) override;
    Result<std::shared_ptr<Process>> Start(Cmd& cmd) override;
    void TakeTerminal() override;
    Result<std::shared_ptr<Process>> StartStage(std::string state, Cmd& cmd) override;
    // OSFile ends, close-on-exec (on Windows: not inheritable).
    Result<std::pair<std::shared_ptr<File>, std::shared_ptr<File>>> Pipe() override;
};

// Called once by an interactive shell on a terminal, before it makes the terminal raw: from then
// on the programs it starts as jobs of their own get the terminal (POSIX: when the shell's
// process group is the terminal's foreground group; the stop signals are then ignored by the
// shell), and TakeTerminal gives it back with the modes found now. Whether that holds.
bool ControlTerminal();

// One start of cmd's program, the platform's part of Start (osprocs_posix.cpp,
// osprocs_windows.cpp).
Result<std::shared_ptr<Process>> startOnce(Cmd& cmd);

// Whether a failed start means that the file is no program the platform can run (POSIX:
// ENOEXEC; Windows: not an executable image), so that a script in it is the shell's to run.
bool NotAProgram(const Error& startFailure);

// The error of a failed LookPath: "executable file not found in %PATH%".
Error notFoundError();

// LookPath's search with the platform left out: a name with "/" is taken as it stands; else
// each folder (empty meaning ".", one trailing "/" dropped) is tried with each extension in
// order, and the first candidate for which executable holds wins.
Result<std::string> lookPathIn(const std::string& name, const std::vector<std::string>& dirs,
                               const std::vector<std::string>& exts,
                               const std::function<bool(const std::string&)>& executable);
// The extensions that Windows tries: the empty one, then PATHEXT lower-cased and split at ";",
// empty pieces kept.
std::vector<std::string> pathExtensions(std::string_view pathext);

// The first failure of the output copiers of one program.
struct CopyErrors {
    std::mutex mu;
    std::optional<Error> first;
    void note(Error e);
};

// Copies a program's output to w until its pipe ends: read gives the pipe's next bytes, 0 at its
// end. A failed read is kept in errs; a failed write ends the copy and closing the pipe then gives
// the program its own broken pipe, as a native pipe would, so that its status tells what
// happened. Any other write failure is kept in errs.
void copyOutput(const std::function<Result<size_t>(std::span<char>)>& read, Writer& w,
                CopyErrors& errs);

// The shell reader a program's standard input is fed from, and what both platforms' copiers of
// it share with the program's record: the reader's optional capabilities, found once when the
// program starts, the stop and reading flags, and what the copier held when it stopped.
class InputFeed {
  public:
    explicit InputFeed(std::shared_ptr<Reader> r);
    // One read for the copier: a read that stopping gives up where the reader has one, else a
    // plain read with reading set while it lasts, so that the end of the feed knows not to wait
    // for it.
    Result<size_t> Read(std::span<char> buf);
    bool Stopped() const { return stop_.load(); }
    // Tells the copier to stop and wakes a read of the reader waiting now; false when it had
    // been told already.
    bool Stop();
    // The copier's last step: what it took from the reader and had not written.
    void Finish(std::string held);
    // Waits for the copier's last step and returns what it held, running between (with nothing
    // locked) before each wait of poll; nothing when the copier sits in a read that cannot be
    // stopped, which is left to end by itself.
    std::optional<std::string> AwaitHeld(std::chrono::milliseconds poll,
                                         const std::function<void()>& between = nullptr);
    // Gives what the program did not read back to the front of the reader, where it takes
    // bytes back.
    void PutBack(std::string_view back);

  private:
    std::shared_ptr<Reader> r_;
    bool stoppable_ = true; // until a read of r_ says it cannot be stopped; the copier's alone
    std::atomic<bool> stop_{false};
    std::atomic<bool> reading_{false}; // in a read of r_ that cannot be stopped
    Mutex mu_;                         // guards held_ and done_
    CondVar cv_;
    std::string held_;
    bool done_ = false;
};

// The status of a Windows exit code. An exception code (0xC0000000 up to 0xEFFFFFFF) is an
// abnormal end: 128 + the number of the POSIX signal of that kind (an access violation 139,
// Ctrl+C's end 130, one without a kind 134). Any other code, a negative status such as exit -1
// (0xFFFFFFFF) among them, gives its low 8 bits, or 255 when those are 0 and the code is not,
// so that a failure never reads as success.
int windowsExitStatus(std::uint32_t code);
// The diagnostic of an exception code, such as "ended by exception 0xC0000005 (access
// violation)"; empty for an ordinary exit code and for the end that Ctrl+C gives, which is not
// reported (as an interrupted program is not on POSIX).
std::string windowsEndNote(std::uint32_t code);

// One entry of the C runtime's block of inherited descriptors, which a Windows program finds in
// its start-up information (cbReserved2, lpReserved2): the descriptor's number, its flags and
// its handle.
struct CrtFd {
    int Fd = 0;
    unsigned char Flags = 0;
    long long Handle = -1;
};
// The flags of a CrtFd that the shell sets: open, a pipe, a character device.
inline constexpr unsigned char crtOpen = 0x01, crtPipe = 0x08, crtDevice = 0x40;
// The block for fds (ascending, above 2): a 32-bit count, a flag byte per descriptor, then a
// pointer-sized handle per descriptor, unaligned. Descriptors not given (0, 1 and 2 among them,
// which the program then takes from its standard handles) are closed entries. A block that
// would not fit the 16-bit size field is refused (Errc::invalid).
Result<std::string> EncodeCrtFds(const std::vector<CrtFd>& fds);
// The open entries of a block with a handle, in order; a short block gives what it holds whole.
std::vector<CrtFd> DecodeCrtFds(std::string_view block);

// The Windows command line for args, quoted so that the C runtime's parser gives back each
// word exactly.
std::string windowsCommandLine(const std::vector<std::string>& args);
// The longest command line Windows starts a program with, in characters with its end.
inline constexpr size_t windowsCommandLineMax = 32767;
// The size of arg in a command line that windowsCommandLine makes.
size_t windowsQuotedSize(std::string_view arg);
// Whether the Windows program file at path is the command interpreter, cmd.exe.
bool isCommandInterpreter(std::string_view path);
// The command line for cmd.exe (args[0]) with args[1...]: cmd.exe reads its line itself and
// takes a backslash before a quote literally, so each argument goes as written, one with a
// blank and no quote of its own in plain quotes.
std::string windowsCmdCommandLine(const std::vector<std::string>& args);
// Whether a Windows program file is a batch file that cmd.exe runs.
bool isBatchFile(std::string_view path);
// The command line that runs the batch file script (a Windows path) through cmd.exe with
// args[1...]: cmd.exe's own parsing ignores ordinary quoting, so every argument that is not
// plainly safe is quoted, and an argument that cannot be passed without being read as part of
// a command (a line break, a "%") is refused with an error of kind Errc::invalid.
Result<std::string> windowsBatchCommandLine(std::string_view script,
                                            const std::vector<std::string>& args);

} // namespace fendral
