// Test support on Windows.
#include "support/windows_process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace rump::testing {

namespace {

// Provides Windows test helpers: a temporary folder removed with its content when destroyed,
// whole-file reading and writing, and runs of the program under test as a child process with its
// standard output and error on pipes. ProgramRun keeps a shared State where two reader threads
// append pipe data under a mutex and signal a condition variable that awaitConsole waits on.
// finish waits for the child or ends it, then joins both readers, and the destructor calls it when
// they are still joinable. runOnAConsoleOfItsOwn starts the whole test process again on a pseudo
// console when no usable console input exists. Processor time comes from GetProcessTimes, or under
// Wine from Linux's /proc.
void removeTree(const std::string& path) {
    WIN32_FIND_DATAA entry{};
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string inner = path + "\\" + name;
            // Attributes are reset first so that read-only files and folders can still be deleted.
            SetFileAttributesA(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                // The recursive call empties the subfolder and then removes it with its own
                // RemoveDirectoryA.
                removeTree(inner);
            } else {
                DeleteFileA(inner.c_str());
            }
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    // Runs even when the listing failed; no failure anywhere in the removal is reported.
    RemoveDirectoryA(path.c_str());
}

} // namespace

TempDir::TempDir() {
    char base[MAX_PATH + 1];
    // GetTempPathA returns the length without the terminator, or the needed size when the buffer
    // is too small, so a value above MAX_PATH means a truncated path; the path it gives ends in a
    // backslash, so the name is appended directly.
    const DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length > MAX_PATH) {
        throw std::runtime_error("no folder for temporary files");
    }
    // Up to 1000 names are tried, each adding the attempt to the tick count, so a name already
    // taken moves on: process 4120 at tick 90000 on attempt 2 tries "rump-test-4120-90002".
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate = std::string(base, length) + "rump-test-" +
                                      std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(GetTickCount() + attempt);
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    // path_ is always set here, because the constructor throws when no folder could be made.
    removeTree(path_);
}

std::string readFile(const std::string& path) {
    // Sharing for writing lets a file still held open for writing by another process be read.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Any failure to open, not only a missing file, gives "<absent>".
        return "<absent>";
    }
    std::string content;
    char chunk[4096];
    DWORD got = 0;
    // Stops at end of file (zero bytes read) or on a read error, returning what was read so far.
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        content.append(chunk, got);
    }
    CloseHandle(file);
    return content;
}

void writeFile(const std::string& path, std::string_view content) {
    // CREATE_ALWAYS replaces an existing file; share mode 0 keeps others out while it is written.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    // A single WriteFile call must write everything; a short write counts as failure.
    if (file == INVALID_HANDLE_VALUE ||
        !WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
        written != content.size()) {
        throw std::runtime_error("cannot write " + path);
    }
    CloseHandle(file);
}

std::string programPath() {
    const char* copy = std::getenv("RUMP_PROGRAM");
    // RUMP_PROGRAM must also exist as a macro at build time for the fallback.
    return copy != nullptr ? copy : RUMP_PROGRAM;
}

namespace {

// An anonymous pipe whose one end a child inherits.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

Pipe makePipe(bool childWrites) {
    // Both ends start inheritable; makePipe then removes inheritance from the end this process
    // keeps.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Pipe pipe;
    if (!CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) {
        throw std::runtime_error("cannot make a pipe");
    }
    // Only the child's end is passed on; a stray inherited copy of a write end would keep the
    // reader from ever seeing end of file.
    SetHandleInformation(childWrites ? pipe.read : pipe.write, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

// Reads a pipe to its end, passing every piece on.
template <typename Receive>
void readToEnd(HANDLE from, Receive receive) {
    char chunk[4096];
    DWORD got = 0;
    // On a pipe, ReadFile fails once every write end is closed, which ends the loop.
    while (ReadFile(from, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        receive(std::string_view(chunk, got));
    }
}

bool haveConsoleInput() {
    // Opening CONIN$ succeeds only when the process has a console, and
    // GetNumberOfConsoleInputEvents also checks that the handle is a real console input buffer.
    HANDLE input =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD pending = 0;
    const bool usable =
        input != INVALID_HANDLE_VALUE && GetNumberOfConsoleInputEvents(input, &pending);
    if (input != INVALID_HANDLE_VALUE) {
        CloseHandle(input);
    }
    return usable;
}

constexpr const char* onPseudoConsoleMark = "RUMP_TESTS_ON_PSEUDO_CONSOLE";

} // namespace

int runOnAConsoleOfItsOwn() {
    // The mark, set before the restart, is inherited by the restarted process, so it runs the
    // tests itself instead of starting yet another copy.
    if (haveConsoleInput() || std::getenv(onPseudoConsoleMark) != nullptr) {
        return -1;
    }
    // The pseudo console's functions are looked up: older import libraries do not have them.
    using PseudoConsole = void*;
    using Create = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, PseudoConsole*);
    using Close = void(WINAPI*)(PseudoConsole);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const auto create = reinterpret_cast<Create>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "CreatePseudoConsole")));
    const auto close = reinterpret_cast<Close>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "ClosePseudoConsole")));
    if (create == nullptr || close == nullptr) {
        return -1;
    }
    HANDLE keysRead = nullptr;
    HANDLE keysWrite = nullptr;
    HANDLE screenRead = nullptr;
    HANDLE screenWrite = nullptr;
    PseudoConsole console = nullptr;
    // These pipes are not inheritable: only the pseudo console uses them, never the child
    // directly.
    if (!CreatePipe(&keysRead, &keysWrite, nullptr, 0) ||
        !CreatePipe(&screenRead, &screenWrite, nullptr, 0) ||
        create(COORD{80, 25}, keysRead, screenWrite, 0, &console) != S_OK) {
        return -1;
    }
    // The pseudo console keeps what it needs of these ends, so this process's copies can go.
    CloseHandle(keysRead);
    CloseHandle(screenWrite);
    // What the console shows is of no interest, but must be taken away.
    std::thread screen([screenRead] { readToEnd(screenRead, [](std::string_view) {}); });

    const Pipe output = makePipe(true);
    SIZE_T size = 0;
    // This first call only reports the needed size of the attribute list in size; its failure is
    // expected.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    const auto attributes = std::make_unique<std::byte[]>(size);
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.get());
    constexpr DWORD_PTR pseudoConsoleAttribute = 0x00020016;
    InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size);
    UpdateProcThreadAttribute(startup.lpAttributeList, 0, pseudoConsoleAttribute, console,
                              sizeof console, nullptr, nullptr);
    // The child's output and errors go to a pipe of this process and are copied unchanged to this
    // process's standard output, while the pseudo console serves only as its console.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = output.write;
    startup.StartupInfo.hStdError = output.write;
    SetEnvironmentVariableA(onPseudoConsoleMark, "1");
    // The same command line starts this very test program again with its arguments; CreateProcessA
    // needs a writable buffer, hence the copy.
    std::string commandLine = GetCommandLineA();
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &child)) {
        throw std::runtime_error("cannot start the tests on a pseudo console");
    }
    DeleteProcThreadAttributeList(startup.lpAttributeList);
    // Without closing this copy of the write end, readToEnd would never see end of file after the
    // child ends.
    CloseHandle(output.write);
    HANDLE ours = GetStdHandle(STD_OUTPUT_HANDLE);
    readToEnd(output.read, [ours](std::string_view piece) {
        DWORD written = 0;
        WriteFile(ours, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr);
    });
    WaitForSingleObject(child.hProcess, INFINITE);
    // Stays 1 if GetExitCodeProcess fails.
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    CloseHandle(output.read);
    // The console is closed before the join, since the screen thread's read ends only when the
    // console lets go of its end of the screen pipe.
    close(console);
    CloseHandle(keysWrite);
    screen.join();
    return static_cast<int>(status);
}

// Shared by ProgramRun and its two reader threads: console, errors and consoleEnded are guarded by
// mutex, and arrived is notified after each append and at the end of standard output. folder is
// kept to find the process under Wine.
struct ProgramRun::State {
    PROCESS_INFORMATION process{};
    std::string commandLine;
    std::string folder;
    std::mutex mutex;
    std::condition_variable arrived;
    std::string console;
    std::string errors;
    bool consoleEnded = false;
    std::thread consoleReader;
    std::thread errorReader;
};

ProgramRun::ProgramRun(const Options& options) : state_(std::make_unique<State>()) {
    State& state = *state_;
    Pipe output = makePipe(true);
    const Pipe errors = makePipe(true);
    // The read end is closed before the child starts, so the child writes into a pipe with no
    // reader; the console reader then gets null and only marks the end.
    if (options.outputWithoutReader) {
        CloseHandle(output.read);
        output.read = nullptr;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The null device is opened inheritable so the child can use it; reading it gives end of file
    // at once.
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open the null device");
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output.write;
    startup.hStdError = errors.write;
    // The run's folder follows as an argument, which changes nothing for the program but makes
    // its command line one of its own (see processorMilliseconds).
    state.commandLine = '"' + programPath() + "\" \"" + options.directory + '"';
    state.folder = options.directory;
    const DWORD flags = options.detached ? DETACHED_PROCESS : 0;
    const BOOL started =
        CreateProcessA(nullptr, state.commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                       options.directory.c_str(), &startup, &state.process);
    // The child's ends are closed here whether or not it started; the readers see end of file only
    // once this process's copies are gone too.
    CloseHandle(input);
    CloseHandle(output.write);
    CloseHandle(errors.write);
    if (!started) {
        throw std::runtime_error("cannot start " + programPath());
    }
    // into is a pointer to a member, choosing console or errors as the target of the appends.
    const auto reader = [&state](HANDLE from, std::string State::*into, bool isConsole) {
        return std::thread([&state, from, into, isConsole] {
            if (from != nullptr) {
                readToEnd(from, [&state, into](std::string_view piece) {
                    const std::lock_guard lock(state.mutex);
                    (state.*into) += piece;
                    state.arrived.notify_all();
                });
                CloseHandle(from);
            }
            // Only standard output marks its end, because awaitConsole waits only on standard
            // output.
            if (isConsole) {
                const std::lock_guard lock(state.mutex);
                state.consoleEnded = true;
                state.arrived.notify_all();
            }
        });
    };
    state.consoleReader = reader(output.read, &State::console, true);
    state.errorReader = reader(errors.read, &State::errors, false);
}

ProgramRun::~ProgramRun() {
    // Still joinable means finish has not run; finish(0) ends the program at once if it is running
    // and joins the readers, where a joinable std::thread being destroyed would call
    // std::terminate.
    if (state_->consoleReader.joinable()) {
        finish(0);
    }
}

bool ProgramRun::awaitConsole(std::string_view text, unsigned limit) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    // The wait also stops when standard output ends, and the text is checked again afterwards, so
    // an end without the text gives false before the limit.
    return state.arrived.wait_for(lock, std::chrono::milliseconds(limit), [&state, text] {
        return state.console.find(text) != std::string::npos || state.consoleEnded;
    }) && state.console.find(text) != std::string::npos;
}

bool ProgramRun::stillRunningAfter(unsigned milliseconds) {
    return WaitForSingleObject(state_->process.hProcess, milliseconds) == WAIT_TIMEOUT;
}

namespace {

bool underWine() {
    HMODULE system = GetModuleHandleA("ntdll.dll");
    // Only Wine's ntdll exports wine_get_version.
    return system != nullptr && GetProcAddress(system, "wine_get_version") != nullptr;
}

// Under Wine, GetProcessTimes tells nothing of another process's time (it stays at its value at
// the start). Every Windows process there is a Linux process whose command line, as Linux shows
// it, holds the Windows one's words: the program's time is read from Linux's /proc through drive
// Z:, the process found by its command line, which holds the run's own folder. In ticks of 1/100 s.
long linuxProcessorMilliseconds(const std::string& folder) {
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA("Z:\\proc\\*", &found);
    long ticks = -1;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string entry = "Z:\\proc\\" + std::string(found.cFileName);
            // Any process whose command line holds the folder matches; when several do, the last
            // one listed gives the result. Entries that cannot be read give "<absent>" and
            // normally do not match.
            if (readFile(entry + "\\cmdline").find(folder) == std::string::npos) {
                continue;
            }
            const std::string stat = readFile(entry + "\\stat");
            // After the name: the state, then utime and stime as the 12th and 13th fields.
            std::istringstream fields(stat.substr(stat.rfind(')') + 1));
            std::string skipped;
            for (int i = 0; i < 11; ++i) {
                fields >> skipped;
            }
            long user = 0;
            long system = 0;
            fields >> user >> system;
            ticks = user + system;
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    constexpr long ticksPerSecond = 100;
    // With 100 ticks a second, 37 ticks give 370 milliseconds; no match gives -1.
    return ticks < 0 ? -1 : ticks * 1000 / ticksPerSecond;
}

} // namespace

long ProgramRun::processorMilliseconds() const {
    if (underWine()) {
        return linuxProcessorMilliseconds(state_->folder);
    }
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(state_->process.hProcess, &created, &exited, &kernel, &user)) {
        return -1;
    }
    // In units of 100 ns.
    const auto ticks = [](const FILETIME& time) {
        return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // Dividing by 10000 turns 100 ns units into milliseconds: kernel 150000 plus user 350000 gives
    // 50.
    return long((ticks(kernel) + ticks(user)) / 10000);
}

Outcome ProgramRun::finish(unsigned limit) {
    State& state = *state_;
    Outcome outcome;
    // A limit of 0, as from the destructor, ends a still running program at once.
    if (WaitForSingleObject(state.process.hProcess, limit) == WAIT_TIMEOUT) {
        TerminateProcess(state.process.hProcess, 999);
        WaitForSingleObject(state.process.hProcess, INFINITE);
    }
    DWORD status = 0;
    GetExitCodeProcess(state.process.hProcess, &status);
    outcome.status = status;
    // The joins come after the process ended, so all output is in State; with the readers
    // finished, the strings are copied without the lock.
    state.consoleReader.join();
    state.errorReader.join();
    CloseHandle(state.process.hProcess);
    CloseHandle(state.process.hThread);
    outcome.console = state.console;
    outcome.errors = state.errors;
    return outcome;
}

} // namespace rump::testing
