// Steps that no signal may end half done: the first record of a file and the cut of what an
// earlier run left behind it. Between the two the file holds the new record followed by the old
// tail; a process ended there would leave that mixture behind.
//
// A signal can end the process in two ways, and both wait for such a step to finish:
// - by its default action, in a thread that does not block it: the thread that takes the step
//   blocks every signal over it (the only thread, when no thread receives the signals);
// - by the thread that receives the signals, which calls awaitEndingsAllowed first: it waits for
//   a step in progress, keeps any later one from starting, and keeps the thread that took the
//   step from going on, since the process is ending.
// A step waits for nothing but the file, so the wait is short.
#include "platform/posix/posix.h"

#include <atomic>
#include <mutex>

namespace rump::platform::posix {

namespace {

// Held over a step, and for good by the thread that ends the process.
std::mutex stepLock;

// Whether this thread is taking a step: a thread never waits for its own.
thread_local bool inStep = false;

// Whether a thread waits to end the process. The thread that took the step then goes no further:
// the ending comes right after the step, as if the signal had arrived then.
std::atomic<bool> endingWaits{false};

} // namespace

EndingsHeldOff::EndingsHeldOff() {
    sigset_t every;
    sigfillset(&every);
    pthread_sigmask(SIG_BLOCK, &every, &previous_);
    stepLock.lock();
    inStep = true;
}

EndingsHeldOff::~EndingsHeldOff() {
    inStep = false;
    stepLock.unlock();
    if (endingWaits.load()) {
        awaitProcessEnd();
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void awaitEndingsAllowed() {
    if (!inStep) {
        endingWaits = true;
        pausePoint("ending-awaits-step");
        // Never let go: no step may begin once the process is on its way out.
        stepLock.lock();
    }
}

} // namespace rump::platform::posix
