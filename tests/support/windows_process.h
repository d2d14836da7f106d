// Test support on Windows: temporary folders, files, and runs of the program as a child process
// with its standard output and error on pipes, on a console of the test's own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace rump::testing {

// A fresh folder, removed with its content at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "\\" + std::string(name); }

private:
    std::string path_;
};

// The whole content of a file; "<absent>" when it does not exist.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content);

// The path of the program under test: RUMP_PROGRAM from the environment when set (a test run
// from a copy of the build), else the one built beside the tests.
std::string programPath();

// Runs the tests on a console: a process started without a usable console (Wine run from a
// shell without a terminal has none to give) starts itself again on a pseudo console of its
// own, passes on what that run writes and returns its exit status. Returns -1 when this process
// has a console and should run the tests itself.
int runOnAConsoleOfItsOwn();

struct Outcome {
    unsigned status = 0; // the exit status
    std::string console; // what arrived on standard output
    std::string errors;  // what arrived on standard error
};

// A run of the program in `directory` (its current folder), with standard input on the null
// device and standard output and error on pipes read by the test. It shares the test's console,
// whose input the test can fill and whose control events it can send, unless `detached`: then
// the program has no console at all.
class ProgramRun {
public:
    struct Options {
        std::string directory;
        bool detached = false;
        bool outputWithoutReader = false; // standard output a pipe whose reader is gone
    };

    explicit ProgramRun(const Options& options);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Waits until standard output has received `text`; false when it has not within `limit`
    // milliseconds, or the program ended first.
    bool awaitConsole(std::string_view text, unsigned limit = 30000);
    // Whether the program is still running after waiting `milliseconds` for its end.
    bool stillRunningAfter(unsigned milliseconds);
    // The processor time the program has used so far, user and kernel together, in
    // milliseconds; -1 when it cannot be found out.
    long processorMilliseconds() const;
    // Waits for the end (at most `limit` milliseconds, then ends it with status 999) and returns
    // what the run left.
    Outcome finish(unsigned limit = 30000);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace rump::testing
