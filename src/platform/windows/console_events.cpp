// The console's control events: control-C, control-BREAK and closing the window reach the
// program's handler, on the thread the system starts for them.
#include "platform/windows/win32.h"

namespace rump::platform {

namespace {

struct Route {
    DWORD controlType;
    ConsoleEvent event;
};

constexpr Route consoleEventRoutes[] = {
    {CTRL_C_EVENT, ConsoleEvent::ControlC},
    {CTRL_BREAK_EVENT, ConsoleEvent::ControlBreak},
    {CTRL_CLOSE_EVENT, ConsoleEvent::WindowClose},
};

ConsoleEventHandler consoleEventHandler = nullptr;

BOOL WINAPI routeControlEvent(DWORD controlType) {
    if (const std::optional<ConsoleEvent> event = win32::consoleEventFor(controlType)) {
        consoleEventHandler(*event);
        return TRUE;
    }
    // Not ours: the next handler, in the end the system's default, takes it.
    return FALSE;
}

} // namespace

std::optional<ConsoleEvent> win32::consoleEventFor(DWORD controlType) {
    for (const Route& route : consoleEventRoutes) {
        if (route.controlType == controlType) {
            return route.event;
        }
    }
    return std::nullopt;
}

// A process started with control-C ignored (a process group of its own) keeps it ignored: the
// system does not call the handlers for it. Should the handler not be taken, the events keep the
// system's default effect and still end the process, without the message.
void installConsoleEventHandler(ConsoleEventHandler handler) {
    consoleEventHandler = handler;
    SetConsoleCtrlHandler(routeControlEvent, TRUE);
}

// Closing the console's window reaches the handler as an event of its own, before the console
// goes away: a write never finds it gone first.
bool deliverWindowClose() {
    return false;
}

} // namespace rump::platform
