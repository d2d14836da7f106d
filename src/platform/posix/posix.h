// What the files of the POSIX layer share: not part of the layer's interface.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <csignal>

namespace rump::platform::posix {

// Whether the process was started without a standard output: set once, by prepareProcess.
extern bool standardOutputAbsent;

// Whether control-C and the like reach the console event handler, which gives the terminal its
// mode back. Without it they would end the process with the terminal left without echo, so the
// key test then leaves the terminal's mode alone.
extern std::atomic<bool> consoleEventsHandled;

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

// Holds off every signal that would end the process, from its construction to its destruction:
// over a step that must not be left half done (endings_held_off.cpp). Takes no time of its own
// worth speaking of; the step it covers must wait for nothing but a file.
class EndingsHeldOff {
public:
    EndingsHeldOff();
    ~EndingsHeldOff();
    EndingsHeldOff(const EndingsHeldOff&) = delete;
    EndingsHeldOff& operator=(const EndingsHeldOff&) = delete;

private:
    sigset_t previous_{};
};

// Called by a thread about to end the process by a signal: waits until no step held off from
// endings is in progress, and keeps any from beginning from then on.
void awaitEndingsAllowed();

} // namespace rump::platform::posix
