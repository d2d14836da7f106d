// Test support: temporary directories, files, and runs of the program as a child process, on a
// pseudo-terminal of the test's own (the test plays the terminal) or without any terminal.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

namespace rump::testing {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

// A fresh directory, removed with its content at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// The whole content of a file; "<absent>" when it does not exist.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content);

// The path of the program under test.
std::string programPath();

// The program built with pause points: it stops any thread that reaches a point the test has armed
// (see PausePoints), and is otherwise the program itself.
std::string programWithPausePointsPath();

// The pause points of a run of programWithPausePointsPath() in `directory`, which must be its
// current directory. A thread that reaches an armed point leaves a mark and stays there until the
// point is released; a point not armed does not hold anyone.
class PausePoints {
public:
    explicit PausePoints(std::string directory);

    void arm(std::string_view point);
    // Waits until a thread has reached the point; false when none has by the end of `limit`.
    bool reached(std::string_view point, Milliseconds limit = 10s) const;
    void release(std::string_view point);

private:
    std::string held(std::string_view point) const;
    std::string directory_;
};

struct Outcome {
    int status = -1;     // the exit status, or 128 + the signal that ended the process
    std::string console; // what arrived on standard output (or the terminal)
    std::string errors;  // what arrived on standard error
};

// A limit on a resource of the process (setrlimit), set after the program's user is set.
struct ResourceLimit {
    int resource;
    long value;
};

// How a run on a terminal is left without a parent in its session. AtStart: a helper leading the
// session (the shell) starts a job, which starts the program in its own process group and leaves
// at once; the shell then takes the foreground back. DuringWait: the job stays, the program runs
// in the background as its child, and the test ends the job once the program waits for a key. In
// both, the program's new parent is a process outside the session, which passes on its status.
enum class Orphaning { None, AtStart, DuringWait };

// The program on a new pseudo-terminal that is its controlling terminal, its standard input and
// its standard output; standard error goes to a pipe. The terminal is in its usual line mode with
// echo, except that it passes output through unchanged (no CR inserted before LF), so the console
// bytes are exactly the program's and what the terminal echoes.
class TerminalRun {
public:
    struct Options {
        std::string program = programPath();
        std::string directory{};
        std::vector<std::string> arguments{};
        std::string typedBeforeStart{}; // bytes waiting in the terminal's input at the start
        // Run the program in a background process group of the terminal's session; a helper
        // process stays in the foreground and reports what it saw (see runInBackground).
        bool background = false;
        bool hangUpIgnored = false; // started as by nohup
        // Started as a shell starts a job: the session is led by a helper process, which ignores
        // the hang-up, and the program runs in a foreground process group of its own. A closed
        // terminal then sends the program no hang-up signal while the helper lives.
        bool underSessionLeader = false;
        // Started as `(rump &)` starts it: by a subshell that leaves at once, so that the program
        // runs in an orphaned process group in the background (see Orphaning).
        Orphaning orphaning = Orphaning::None;
        // As for a run without terminal (RunOptions); a limit on core files is always set.
        bool withoutPrivileges = false;
        std::vector<ResourceLimit> limits{};
    };

    explicit TerminalRun(const Options& options);
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads the terminal until `expected` has arrived in full or the time is up; returns all
    // that arrived so far.
    std::string readConsoleUntil(std::string_view expected, Milliseconds limit = 10s);

    // Types bytes at the terminal.
    void type(std::string_view bytes);

    // True when the program is still running after `period`.
    bool stillRunningAfter(Milliseconds period);

    // Closes the terminal (as when its window is closed).
    void hangUp();

    // Sends a signal to the program from outside, as kill(1) does.
    void signal(int number);

    // Waits for the end of the program (killing it after `limit`) and collects standard error.
    Outcome wait(Milliseconds limit = 10s);

    // The process group of the terminal's foreground job, and whether it is the session's leader
    // (the shell of an orphaned run, once it has taken the foreground back).
    int foregroundGroup() const;
    bool foregroundIsSessionLeader() const;

    // The program's process (in a run under a session leader: the foreground job's group).
    int programProcess() const;

    // Waits until the terminal has the key mode (no line editing, no echo); false when it has not
    // within `limit`.
    bool awaitKeyMode(Milliseconds limit = 10s) const;

    // In a run under a session leader: moves the stopped program's job as a shell's bg
    // (jobToBackground) or fg (jobToForeground) does, continuing it.
    void moveJob(int signal);

    // Ends the job of an orphaned run, whose child the program is (Orphaning::DuringWait).
    void endJob();

    // The terminal's mode now, and its mode when the program started.
    termios modeNow() const;
    const termios& modeAtStart() const { return modeAtStart_; }

    // The bytes still waiting in the terminal's input, read without waiting.
    std::string unreadInput();

private:
    int master_ = -1;
    int slave_ = -1; // the test's own hold on the terminal, to inspect it
    int errors_ = -1;
    int pid_ = -1;
    int job_ = -1;     // the job of an orphaned run
    int program_ = -1; // the program's process, when known from the start
    termios modeAtStart_{};
    std::string console_;
};

// What the session leader of a run under a session leader is sent to move the program's job.
inline constexpr int jobToBackground = SIGUSR1;
inline constexpr int jobToForeground = SIGUSR2;

// Exit statuses of the foreground helper of a background run.
inline constexpr int backgroundRunStopped = 90;     // the program was stopped by the terminal
inline constexpr int backgroundRunEndedEarly = 91;  // it ended while still in the background
inline constexpr int backgroundRunChangedMode = 92; // it changed the terminal's mode

// What happens to standard output in a run without terminal. ReportFile and ReportFileAppended
// redirect it to the report file, as `rump > "rump II.rez"` and `rump >> "rump II.rez"` do.
// FullNonBlockingPipe is a pipe left in non-blocking mode and filled to the brim before the run;
// what was filled in comes first in Outcome::console.
enum class StandardOutput {
    Pipe,
    PipeWithoutReader,
    ReadOnly,
    Closed,
    ReportFile,
    ReportFileAppended,
    FullNonBlockingPipe,
};

struct RunOptions {
    // The path the program is started by, which it sees as its own name.
    std::string program = programPath();
    std::string directory{};
    StandardOutput output = StandardOutput::Pipe;
    Milliseconds limit = 10s;
    // When the tests run as root: the program runs as the user nobody (group nogroup, no other
    // groups), so that file permissions bind it. It is started in `directory` before it loses its
    // privileges, and its own file is opened before then too, so only the permissions of
    // `directory` and of what lies in it decide what the program may do.
    bool withoutPrivileges = false;
    std::vector<ResourceLimit> limits{};
    // The null device stands where the controlling terminal is opened (/dev/tty), as in some
    // containers: bound over it in a mount namespace of the run's own.
    bool nullDeviceAsTerminal = false;
    // The program's arguments, its own name (argv[0]) first, in place of `program` alone: a
    // forged name, or none at all (argc 0). Not with an emulator, which takes the name itself.
    std::optional<std::vector<std::string>> argumentVector{};
};

// Exit status of a run whose mount namespace could not be set up; standard error says why.
inline constexpr int mountRefused = 93;

// The program in a new session without a controlling terminal, standard input from /dev/null.
class RunWithoutTerminal {
public:
    explicit RunWithoutTerminal(const RunOptions& options);
    ~RunWithoutTerminal();
    RunWithoutTerminal(const RunWithoutTerminal&) = delete;
    RunWithoutTerminal& operator=(const RunWithoutTerminal&) = delete;

    // Sends a signal to the program from outside, as kill(1) does.
    void signal(int number);
    // Reads standard error until `expected` has arrived or the time is up; returns what arrived.
    std::string readErrorsUntil(std::string_view expected, Milliseconds limit = 10s);
    // Whether the program has ended within `limit`; it is not collected yet.
    bool endsWithin(Milliseconds limit);
    // Waits until the signal is pending for the program's process: sent, and blocked by every
    // thread that would take it. False when it is not by the end of `limit`.
    bool signalPending(int number, Milliseconds limit = 10s) const;
    // Collects standard output and error until the program ends (killing it after the options'
    // limit) and its status.
    Outcome wait();

private:
    RunOptions options_;
    int pid_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string errorsSoFar_;
};

Outcome runWithoutTerminal(const RunOptions& options);
inline Outcome runWithoutTerminal(const std::string& directory, StandardOutput output,
                                  Milliseconds limit = 10s) {
    return runWithoutTerminal({.directory = directory, .output = output, .limit = limit});
}

// A run without terminal in `directory` over which a file system with no free block is mounted:
// a tmpfs of one page, filled up before the run, in a mount namespace of the run's own (in a user
// namespace of its own too when the tests do not run as root).
struct FullDiskRun {
    bool mounted = false;
    std::string whyNotMounted; // what the system refused, when not mounted
    Outcome outcome;
    std::string report; // the report file as the run left it on that file system
};
// With `olderReportTail`, an older report is there before the disk is filled: a hole of one page
// (fullDiskPage bytes that read as zeros and take no room), then the tail. The first record then
// needs a page of its own, and there is none.
inline constexpr long fullDiskPage = 4096;
FullDiskRun runOnFullDisk(const std::string& directory, Milliseconds limit = 10s,
                          const std::string& olderReportTail = {});

// What /proc tells of a process: its state letter ('T' when stopped) and the processor time it
// has used, user and system together.
struct ProcessStatus {
    char state = '?';
    Milliseconds processorTime{};
};
ProcessStatus processStatus(int pid);
// Whether the process is seen in the given state within the limit, /proc read every millisecond.
// A sleeping process is caught now and then between a wakeup and its next sleep, above all under
// an emulator or on a loaded machine; one that never sleeps is never seen asleep.
bool reachesState(int pid, char state, Milliseconds limit = 5s);

// True when two terminal modes agree in every flag and control character.
bool sameMode(const termios& a, const termios& b);

} // namespace rump::testing
