// Console events and the other signals that stop or end the process, with the terminal's mode
// given back each time.
//
// Every signal is handled on the main thread: the event thread is created with all of them
// blocked. The handlers of the interrupt, quit and hang-up signals pass the first console event
// to the event thread, which runs the program's handler; that one may have to wait for a
// statement of the main thread (a console write that finds no room) before it closes the units.
// Any signal that ends a process still interrupts the main thread wherever it waits, a console
// event after the first included, so the process always ends when asked.
#include "platform/platform.h"
#include "platform/posix/posix.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

namespace rump::platform {

namespace {

struct Route {
    int signal;
    ConsoleEvent event;
};

constexpr Route consoleEventRoutes[] = {
    {SIGINT, ConsoleEvent::ControlC},
    {SIGQUIT, ConsoleEvent::ControlBreak},
    {SIGHUP, ConsoleEvent::WindowClose},
};

// The other signals whose default action ends the process, with or without a core file, as
// another process or the system may send them; the real-time signals are added to them. SIGPIPE
// and SIGXFSZ are ignored (prepareProcess): a write reports them as failures.
constexpr int endingSignals[] = {
    SIGILL,    SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGSEGV, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// The signals that stop the process as a job of its terminal.
constexpr int jobControlSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Whether a hang-up of the terminal reaches a handler of ours (it was not ignored).
std::atomic<bool> hangUpRouted{false};

// The event thread waits on the semaphore for the signal of the first console event; written
// before the thread and the handlers exist.
ConsoleEventHandler consoleEventHandler = nullptr;
sem_t eventArrived;
std::atomic<bool> eventThreadStarted{false};
std::atomic<int> firstEvent{0};

void setHandler(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    // The handler runs with every other signal held: none of them cuts it short.
    sigfillset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

void setSignalMask(int how, int signal) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(how, &only, nullptr);
}

// Ends the process by a signal's default action, after giving the terminal its mode back, so that
// whoever waits for the process sees the status it would see without this handler. The signal is
// held while its handler runs: raised, then let through, it takes effect at once.
[[noreturn]] void endBySignal(int signal) {
    posix::giveTerminalBackFromHandler();
    setHandler(signal, SIG_DFL, 0);
    raise(signal);
    setSignalMask(SIG_UNBLOCK, signal);
    _exit(128 + signal); // not reached
}

void onEndingSignal(int signal) {
    endBySignal(signal);
}

// The first console event goes to the event thread, and the same event again changes nothing (a
// closed terminal may send the hang-up signal more than once); another console event, or any one
// when there is no event thread, ends the process as its default action would.
void onConsoleEvent(int signal) {
    int first = 0;
    if (eventThreadStarted &&
        (firstEvent.compare_exchange_strong(first, signal) || first == signal)) {
        if (first == 0) {
            const int savedErrno = errno;
            sem_post(&eventArrived);
            errno = savedErrno;
        }
        return;
    }
    endBySignal(signal);
}

// Gives the terminal its mode back, then stops as the signal's default action would (in an
// orphaned group the system lets the process go on instead). Once the process is continued the
// key test takes the key mode again, when the run is the foreground job.
void onJobControl(int signal) {
    const int savedErrno = errno;
    posix::giveTerminalBackFromHandler();
    setHandler(signal, SIG_DFL, 0);
    raise(signal);
    setSignalMask(SIG_UNBLOCK, signal);
    setSignalMask(SIG_BLOCK, signal);
    setHandler(signal, onJobControl, SA_RESTART);
    errno = savedErrno;
}

// Continued: nothing to do but cut the idle wait short, so that the key test looks at once
// whether the run is now the foreground job.
void onContinue(int /*signal*/) {}

void* receiveConsoleEvents(void* /*unused*/) {
    while (sem_wait(&eventArrived) != 0) {
    }
    const int signal = firstEvent;
    for (const Route& route : consoleEventRoutes) {
        if (route.signal == signal) {
            consoleEventHandler(route.event);
        }
    }
    awaitProcessEnd();
}

// Starts the event thread with every signal blocked; returns whether it runs.
bool startEventThread() {
    if (sem_init(&eventArrived, 0, 0) != 0) {
        return false;
    }
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    pthread_t thread{};
    const bool started = pthread_create(&thread, nullptr, receiveConsoleEvents, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started) {
        pthread_detach(thread);
    }
    return started;
}

// Installs a handler, unless the process was started with orders to ignore the signal (nohup, a
// background job without job control): it stays ignored, as the one who started us asked.
// Returns whether the handler was installed.
bool handle(int signal, void (*handler)(int), int flags) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        return false;
    }
    setHandler(signal, handler, flags);
    return true;
}

} // namespace

void installConsoleEventHandler(ConsoleEventHandler handler) {
    consoleEventHandler = handler;
    // Without a thread (no memory for its stack, or no more threads allowed) the console events
    // end the process as their default action would, the terminal's mode given back first.
    eventThreadStarted = startEventThread();
    for (const Route& route : consoleEventRoutes) {
        if (handle(route.signal, onConsoleEvent, SA_RESTART) && route.signal == SIGHUP) {
            hangUpRouted = true;
        }
    }
    for (const int signal : endingSignals) {
        handle(signal, onEndingSignal, 0);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        handle(signal, onEndingSignal, 0);
    }
    for (const int signal : jobControlSignals) {
        handle(signal, onJobControl, SA_RESTART);
    }
    handle(SIGCONT, onContinue, SA_RESTART);
}

bool deliverWindowClose() {
    if (!hangUpRouted) {
        return false;
    }
    // An event already on its way ends the process; this one would change nothing.
    if (firstEvent == 0) {
        kill(getpid(), SIGHUP);
    }
    return true;
}

} // namespace rump::platform
