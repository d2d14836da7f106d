// The end of the run, decided once. Three threads of events can end a run: the main sequence
// when it is done, a fatal report of a failure, and a console event on the event thread. Each
// claims the end before it does anything visible; the first claim wins. A thread that comes
// second gives way: it lets go of every unit lock it holds (so that the winner can close the
// units) and waits, silent, until the winner ends the process. So a run shows one message at the
// most, and its exit status is the one that message gives.
#include "output/output.h"
#include "output/unit.h"
#include "platform/platform.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace rump::output {

namespace {

std::atomic<bool> endClaimed{false};

// Whether this thread holds the claim. A winner may claim again on the way out (a unit that
// cannot be closed at the normal end turns into a fatal report), and must get it again.
thread_local bool endIsOurs = false;

// The unit locks this thread holds, innermost last. A statement holds its unit's lock, and its
// fatal report may take the same lock again while it closes the units: two at the most are held
// at once on one thread; the room is generous.
constexpr std::size_t maxHeldLocks = 8;
thread_local std::array<std::recursive_mutex*, maxHeldLocks> heldLocks{};
thread_local std::size_t heldCount = 0;

} // namespace

void noteUnitLockTaken(std::recursive_mutex& lock) {
    if (heldCount < maxHeldLocks) {
        heldLocks[heldCount] = &lock;
    }
    ++heldCount;
}

void noteUnitLockReleased() {
    --heldCount;
}

bool endClaimedElsewhere() {
    return endClaimed.load() && !endIsOurs;
}

void giveWayToTheEnd() {
    // The lock guards on this thread's stack never run again: their locks are let go here.
    while (heldCount > 0) {
        --heldCount;
        if (heldCount < maxHeldLocks) {
            heldLocks[heldCount]->unlock();
        }
    }
    platform::pausePoint("gave-way");
    platform::awaitProcessEnd();
}

void claimEndOfRun() {
    if (endIsOurs) {
        return;
    }
    if (endClaimed.exchange(true)) {
        giveWayToTheEnd();
    }
    endIsOurs = true;
    platform::pausePoint("end-claimed");
}

} // namespace rump::output
