// What the files of the POSIX layer share: not part of the layer's interface.
#pragma once

#include "platform/platform.h"

#include <csignal>

namespace rump::platform::posix {

// Whether the process was started without a standard output: set once, by prepareProcess.
extern bool standardOutputAbsent;

// A handle of this layer is a file descriptor.
inline int descriptor(Handle handle) {
    return static_cast<int>(handle);
}

// Moves a descriptor above the standard streams (files.cpp).
int aboveStandardStreams(int fd);

// The kind of failure of a system error code, and of errno as it stands (errors.cpp).
SystemError errorFromErrno(int code);
SystemError lastError();

// Gives the terminal back the mode it had before the key test changed it, and keeps the key test
// from changing it again (console_input.cpp).
void restoreTerminalForGood();

// Gives the terminal back the mode it had before the key test changed it, when it still has the
// mode the key test gave it; the key test takes it again at its next look from the foreground.
// Async-signal-safe: for the handlers of the signals that stop or end the process
// (console_input.cpp).
void giveTerminalBackFromHandler();

// Holds off every signal, from its construction to its destruction, in the calling thread: over
// a step that must not be left half done (endings_held_off.cpp). Every signal that stops or ends
// the process is handled on the main thread (console_events.cpp), so a signal that arrives
// meanwhile waits, pending, and takes effect right after the step. Takes no time of its own worth
// speaking of; the step it covers must wait for nothing but a file.
class EndingsHeldOff {
public:
    EndingsHeldOff();
    ~EndingsHeldOff();
    EndingsHeldOff(const EndingsHeldOff&) = delete;
    EndingsHeldOff& operator=(const EndingsHeldOff&) = delete;

private:
    sigset_t previous_{};
};

} // namespace rump::platform::posix
