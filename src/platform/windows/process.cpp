// The process: its preparation and its end.
#include "platform/windows/win32.h"

namespace rump::platform {

void prepareProcess() {
    // A drive that is not ready (an empty card reader named in the current directory's path)
    // fails with an error code instead of a dialog box that would hold the run until someone
    // answers it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void exitProcess(int status) {
    pausePoint("exiting");
    // Every record is written whole when its statement ends, so nothing is left to flush: the
    // process ends at once, without the notifications of its libraries, which could wait for a
    // lock that the thread cut short (the main thread, when a console event ends the run) holds.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    awaitProcessEnd();
}

void awaitProcessEnd() {
    for (;;) {
        Sleep(INFINITE);
    }
}

} // namespace rump::platform
