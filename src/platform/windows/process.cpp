// The process: its preparation and its end.
#include "platform/windows/win32.h"

namespace rump::platform {

void prepareProcess() {
    // A standard handle that names nothing (the parent passed one it had closed, or one the
    // process did not inherit) is no stream: it is set aside before anything is opened, since a
    // file opened later could be given the same value and receive what was meant for the
    // stream. The process then has no such stream.
    for (const DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE handle = GetStdHandle(stream);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
            GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() == ERROR_INVALID_HANDLE) {
            SetStdHandle(stream, nullptr);
        }
    }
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
