// Console events: control-C, control-break and a closed window, received as signals by a thread.
#include "platform/platform.h"
#include "platform/posix/posix.h"

#include <atomic>
#include <csignal>

#include <pthread.h>
#include <unistd.h>

namespace rump::platform {

std::atomic<bool> posix::consoleEventsHandled{false};

namespace {

// Whether a hang-up of the terminal reaches the console event handler (it was not ignored).
std::atomic<bool> hangUpRouted{false};

struct Route {
    int signal;
    ConsoleEvent event;
};

constexpr Route consoleEventRoutes[] = {
    {SIGINT, ConsoleEvent::ControlC},
    {SIGQUIT, ConsoleEvent::ControlBreak},
    {SIGHUP, ConsoleEvent::WindowClose},
};

// The other signals whose default action ends the process and that may reach it from outside
// during the key wait: a termination request, a CPU-time limit (the wait keeps a processor busy,
// so such a limit always runs out), the timers and the user signals.
constexpr int endingSignals[] = {SIGTERM, SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2};

// What the event thread waits for and whom it tells; written before the thread is created.
sigset_t routedSignals;
ConsoleEventHandler consoleEventHandler = nullptr;

// Ends the process by a signal's default action, after giving the terminal its mode back. The
// signal is blocked in every thread; raised on this one and unblocked here, it takes effect at
// once. Does not return.
[[noreturn]] void endBySignal(int signal) {
    posix::awaitEndingsAllowed();
    posix::restoreTerminalForGood();
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    awaitProcessEnd();
}

void* receiveSignals(void* /*unused*/) {
    for (;;) {
        int signal = 0;
        if (sigwait(&routedSignals, &signal) != 0) {
            continue;
        }
        for (const Route& route : consoleEventRoutes) {
            if (route.signal == signal) {
                consoleEventHandler(route.event);
            }
        }
        endBySignal(signal);
    }
}

// Adds a signal to those the event thread receives, unless the process was started with orders
// to ignore it (nohup, a background job without job control): it stays ignored, as the one who
// started us asked. Returns whether it was added.
bool route(int signal) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) {
        return false;
    }
    sigaddset(&routedSignals, signal);
    return true;
}

} // namespace

void installConsoleEventHandler(ConsoleEventHandler handler) {
    consoleEventHandler = handler;
    sigemptyset(&routedSignals);
    bool hangUp = false;
    for (const Route& event : consoleEventRoutes) {
        if (route(event.signal) && event.signal == SIGHUP) {
            hangUp = true;
        }
    }
    for (const int signal : endingSignals) {
        route(signal);
    }
    // Blocked here, before any other thread exists, so every thread inherits the block and the
    // signals reach only the receiving thread.
    pthread_sigmask(SIG_BLOCK, &routedSignals, nullptr);
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, receiveSignals, nullptr) != 0) {
        // No thread to receive them (no memory or address space for its stack, or no more
        // threads allowed): the signals keep their default effect and end the process, and the
        // key test leaves the terminal's mode alone, since nothing would give it back.
        pthread_sigmask(SIG_UNBLOCK, &routedSignals, nullptr);
        return;
    }
    pthread_detach(thread);
    hangUpRouted = hangUp;
    posix::consoleEventsHandled = true;
}

bool deliverWindowClose() {
    if (!hangUpRouted) {
        return false;
    }
    kill(getpid(), SIGHUP);
    return true;
}

} // namespace rump::platform
