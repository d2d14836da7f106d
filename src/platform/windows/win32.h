// What the files of the Windows layer share: the system's header, the conversion between the
// layer's handles and the system's, and the system's error codes in the layer's terms.
#pragma once

#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>

namespace rump::platform::win32 {

// A handle of this layer is the system's handle, held as an integer. The system's "no handle"
// is INVALID_HANDLE_VALUE, which is -1 as an integer, as is invalidHandle; a null handle (what a
// process without standard output finds there) is none either.
inline HANDLE systemHandle(Handle handle) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<HANDLE>(handle);
}

inline Handle layerHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return invalidHandle;
    }
    return reinterpret_cast<Handle>(handle);
}

// The kind of a system error code; ErrorKind::Other for a code of no kind of its own.
SystemError errorFromCode(DWORD code);

// The calling thread's last error.
SystemError lastError();

// The console event of a control type given to a console control handler: control-C, control-
// BREAK and closing the window; none for the others (log-off, shut-down), which are left to the
// system's default handling.
std::optional<ConsoleEvent> consoleEventFor(DWORD controlType);

} // namespace rump::platform::win32
