// The operating-system layer: the few services the rest of the program needs from the system,
// described by their effect. Nothing outside this folder includes a system header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rump::platform {

// An open file, terminal, console or pipe: the system's own handle, held as an integer wide
// enough for a descriptor or a pointer. -1 means "no handle".
using Handle = std::intptr_t;
inline constexpr Handle invalidHandle = -1;

// What kind of failure the system reported, in the terms the output layer turns into messages.
enum class ErrorKind {
    None,
    FileNotFound,
    PathNotFound,
    AccessDenied,
    WriteProtected,
    SharingViolation,
    NoSuchDevice,
    InvalidName,
    NameTooLong,
    TooManyOpenFiles,
    Disconnected, // the terminal written to was hung up: its window was closed
    Other,
};

// A failure as the system reported it: its kind and the system's own error code.
struct SystemError {
    ErrorKind kind = ErrorKind::None;
    int code = 0;

    explicit operator bool() const { return kind != ErrorKind::None; }
};

// ---------------------------------------------------------------------------------------------
// Process

// Makes the process safe to run with any of standard input, output or error closed: a closed
// standard stream is reserved (so no file opened later can take its place and receive records
// meant for the console) and remembered as absent. Also makes a write to a pipe whose reader has
// gone, or beyond the file size the process may write, fail with an error instead of killing the
// process, and (Windows) a drive that is not ready fail with an error instead of a dialog box.
// Call first, before any other thread.
void prepareProcess();

// Ends the process at once with the given status, after giving the terminal back the mode it had
// before the key test changed it. No buffered data is pending: every record was written whole.
[[noreturn]] void exitProcess(int status);

// Waits, doing nothing, until another thread ends the process.
[[noreturn]] void awaitProcessEnd();

// A named point on the way through a run, where a test build of the program can hold the thread
// that reaches it, so that a test can lay out an interleaving of threads on purpose. The program
// itself installs no hook, and the points cost it a load and a test.
using PausePointHook = void (*)(std::string_view point);
void setPausePointHook(PausePointHook hook);
void pausePoint(std::string_view point);

// ---------------------------------------------------------------------------------------------
// Files

enum class DeviceKind { DiskFile, CharacterDevice, Pipe, Unknown };

// Access asked for when opening the report file, and what other openers may do meanwhile.
enum class Access { ReadWrite, ReadOnly };
enum class Sharing { OthersMayRead, OthersMayReadAndWrite };

struct OpenResult {
    Handle handle = invalidHandle;
    SystemError error;
};

// Opens a file, creating it when absent; an existing file keeps its content and is read from and
// written to from its start. A read-only open creates nothing. Sharing: a file held by another
// opener in a way the request does not allow is refused with ErrorKind::SharingViolation.
//
// Windows: CreateFileA with the access, the share mode and "open always" (a read-only open:
// "open existing"); the system enforces the sharing, the read-only attribute and the refusal of a
// folder.
//
// POSIX: only regular files, character devices and FIFOs open: anything else (a directory, a
// block device) is refused as ErrorKind::AccessDenied. A FIFO is opened for writing alone, so
// that one without a reader is refused (ErrorKind::NoSuchDevice) instead of taking the records
// itself. A regular file without any write permission bit is write-protected for every writer,
// the superuser included (ErrorKind::WriteProtected). Cooperating openers (other runs) are seen
// through their locks; a writer of any other kind counts as one that lets others read and write,
// and is seen when it is this process's standard output or error, or, where the system tells, any
// process's writer.
OpenResult openFile(std::string_view name, Access access, Sharing sharing);

// The full path of a name relative to the current directory, or the name itself when the full
// path is longer than maxLength characters or cannot be found out.
std::string fullPath(std::string_view name, std::size_t maxLength);

DeviceKind deviceKind(Handle handle);

// The process's standard output, or invalidHandle when the process was started without one.
Handle standardOutput();

// Writes all the bytes in one request, waiting while a handle left in non-blocking mode cannot
// take them. When the request fails part way at the end of a file (the disk is full), the part
// that went in is cut off again: the file keeps only whole requests. A terminal that was hung up
// fails with ErrorKind::Disconnected.
SystemError writeAll(Handle handle, std::string_view bytes);

// Writes all the bytes as writeAll does, then makes the file end right behind them: the first
// record of a disk file, which replaces what an earlier run left there. The file is either left as
// it was or holds the bytes and nothing behind them: when the write or the cut fails, what the
// bytes overwrote is put back and what they added is cut off again (where the handle can be read
// from to save the old bytes first; otherwise as writeAll takes back a failed request), and no
// signal ends the process between the write and the cut.
SystemError writeAndCut(Handle handle, std::string_view bytes);

SystemError closeHandle(Handle handle);

// Writes to standard error; a failure is ignored, since there is nowhere left to report it.
void writeStandardError(std::string_view text);

// The system's own description of an error code, in `room` or in text of the system's own;
// empty when it has none. Takes no memory, so it serves a report of any failure.
std::string_view describeError(int code, std::span<char> room);

// ---------------------------------------------------------------------------------------------
// Stack

// One frame of the calling thread's stack: the address execution stands at in it (for every frame
// but the innermost, the address it returns to) and the file name, without directory, of the
// loaded image (the program or a shared library) that holds the address; empty when none does.
struct StackFrame {
    std::uintptr_t programCounter = 0;
    std::string_view imageName;
};

// Receives the frames one at a time, from the innermost outward; returns false to stop the walk.
using StackFrameVisitor = bool (*)(const StackFrame& frame, void* context);

enum class StackWalkEnd {
    Completed,        // every frame up to the thread's first was visited
    StoppedByVisitor, // the visitor asked to stop
    Abnormal,         // a frame could not be unwound, or the stack is implausibly deep
};

// Walks the calling thread's stack, beginning with the frame of walkStack's caller. Takes no
// memory from the heap, so it can report a failure of any kind, on any thread.
StackWalkEnd walkStack(StackFrameVisitor visit, void* context);

// ---------------------------------------------------------------------------------------------
// Console events

enum class ConsoleEvent { ControlC, ControlBreak, WindowClose };

using ConsoleEventHandler = void (*)(ConsoleEvent);

// Routes the console events to the handler, which runs on a thread of its own, as the console
// delivers them. The handler is expected to end the process. An event the process was started
// with orders to ignore stays ignored.
//
// Windows: the console's control-C, control-BREAK and close events, through a console control
// handler; every other control event (log-off, shut-down) is left to the system's default.
//
// POSIX: the interrupt, quit and hang-up signals; the first of them reaches the handler. Every
// other signal whose default action ends the process (a termination request, a CPU-time limit,
// timers, user signals, the signals that leave a core file when another process sends them, the
// real-time signals), and a console event after the first, gives the terminal its mode back and
// ends the process by that signal, as its default action would, wherever the handler is. The
// job-control signals (control-Z, a background job's read or mode change) give the terminal its
// mode back and then stop the process; once it is continued, the key test takes the key mode
// again when the run is the foreground job. When no thread can be created, the console events
// too end the process by their signal, the terminal's mode given back. Call before any other
// thread.
void installConsoleEventHandler(ConsoleEventHandler handler);

// The terminal was found hung up while the process used it: its window was closed. When hang-ups
// reach the console event handler, sends it the window-close event and returns true (the caller
// then waits for the end of the process); returns false when hang-ups are ignored, and always on
// Windows, where closing the window is an event of its own that comes before the console goes.
bool deliverWindowClose();

// ---------------------------------------------------------------------------------------------
// Console input

// Opens the console's own input for the key test (never standard input); invalidHandle when the
// process has none, or when what stands there is no console (a container may put the null device
// in place of the terminal).
Handle openConsoleInput();

// One key event of a console's input queue, as the console reports it.
struct KeyEvent {
    bool keyDown = false;              // a press; false for a release
    std::uint16_t scanCode = 0;        // the key's scan code, PC keyboard set 1
    unsigned char character = 0;       // the character it yields, 0 for none
    std::uint32_t controlKeyState = 0; // the modifier flags below
};

// The modifier flags of KeyEvent::controlKeyState (the console's own values).
inline constexpr std::uint32_t rightAltPressed = 0x0001;
inline constexpr std::uint32_t leftAltPressed = 0x0002;
inline constexpr std::uint32_t rightCtrlPressed = 0x0004;
inline constexpr std::uint32_t leftCtrlPressed = 0x0008;
inline constexpr std::uint32_t shiftPressed = 0x0010;
inline constexpr std::uint32_t enhancedKey = 0x0100;

// Whether a key event is a key press that ends the key wait.
using KeyPressTest = bool (*)(const KeyEvent& event);

// How many key presses wait in the console's input, without reading or removing anything.
//
// A console that keeps a queue of key events (Windows) is looked at whole, and the answer is the
// number of its key events that `counts` accepts; every other event (a release, a mouse move, a
// focus change) is passed over.
//
// A terminal (POSIX) tells only how many bytes wait, and every byte there comes from a key press
// that yielded a character or an escape sequence; a key that yields nothing (a modifier alone)
// sends none. So the answer is the number of bytes waiting and `counts` plays no part. When the
// terminal has been hung up, the console event handler receives the window-close event (the call
// then never returns), or, when hang-ups are ignored, the answer is -1. While the process runs
// in the foreground the terminal is kept in a mode that passes each key press on at once,
// without echo (unless another program already set a mode without line editing and echo: it is
// left as it is). In the background the keys belong to the foreground job, the terminal's mode is
// not touched, and the answer is 0; or -1 when the process group is orphaned (no process of the
// session outside the group is the parent of one in it), since no shell can ever bring it to the
// foreground.
long pendingKeyPresses(Handle console, KeyPressTest counts);

// Sleeps until something may have arrived in the console's input, or for a tenth of a second at
// the most, so that a wait made of key tests and these calls keeps no processor busy. A signal
// that the process handles cuts the sleep short. When events already wait (none of them a key
// press, as the caller found), sleeps a hundredth of a second, so that they cannot turn the wait
// into a spin.
//
// Windows: a wait on the console input handle. POSIX: a poll of the terminal from the
// foreground; from the background, where the input is the foreground job's, only the sleep.
void awaitConsoleInput(Handle console);

} // namespace rump::platform
