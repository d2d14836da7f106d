// Steps that no signal may end half done: the first record of a file and the cut of what an
// earlier run left behind it. Between the two the file holds the new record followed by the old
// tail; a process ended there would leave that mixture behind.
//
// Every signal that stops or ends the process is taken by a handler on the main thread, or by its
// default action when no handler is installed; the event thread blocks them all. A step blocks
// every signal in the thread that takes it (the main thread), so no thread can take one while the
// step is under way: a signal sent meanwhile stays pending for the process and takes effect when
// the step ends and the mask is restored. A console event's handler, which runs on the event
// thread once the main thread's handler passed it on, waits for the statement's unit lock anyway.
// A step waits for nothing but the file, so the hold is short.
#include "platform/posix/posix.h"

#include <pthread.h>

namespace rump::platform::posix {

EndingsHeldOff::EndingsHeldOff() {
    sigset_t every;
    sigfillset(&every);
    pthread_sigmask(SIG_BLOCK, &every, &previous_);
}

EndingsHeldOff::~EndingsHeldOff() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

} // namespace rump::platform::posix
