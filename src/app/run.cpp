// The program's flow: set up the floating-point environment, write the report, tell the user
// where it is, wait for a key, end.
#include "app/run.h"

#include "app/report.h"

#include "fp/control.h"
#include "output/output.h"
#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace rump::app {

namespace {

using output::FormatItem;
using output::Item;

constexpr std::string_view reportFileName = "rump II.rez";
constexpr std::string_view consoleNotice = " Output File: \"rump II.rez\"";
constexpr std::string_view keyPrompt = "Apasa orice tasta";

// The x87 precision asked for from the extended section on: a 64-bit significand.
constexpr std::uint16_t extendedPrecisionRequest = 0x0300;

struct EventExit {
    platform::ConsoleEvent event;
    std::string_view text;
    int status;
};

constexpr std::array eventExits{
    EventExit{platform::ConsoleEvent::ControlC, "control-C", 0},
    EventExit{platform::ConsoleEvent::ControlBreak, "control-BREAK", 1},
    EventExit{platform::ConsoleEvent::WindowClose, "window-CLOSE", 2},
};

// Runs on the thread that receives console events: claims the end of the run, tells why it ends,
// closes the units (a statement in progress finishes first, so the report keeps every record
// written) and ends the process.
void onConsoleEvent(platform::ConsoleEvent event) {
    for (const EventExit& exit : eventExits) {
        if (exit.event == event) {
            output::claimEndOfRun();
            output::reportMessage(200, {0, exit.text});
            output::closeAllUnits();
            platform::exitProcess(exit.status);
        }
    }
}

void tellWhereTheReportIs() {
    const Item notice[] = {{consoleNotice}};
    output::writeListDirected(output::consoleUnit, notice);
    static constexpr FormatItem promptFormat[] = {output::slash, output::editA};
    const Item prompt[] = {{keyPrompt}};
    output::writeFormatted(output::consoleUnit, promptFormat, prompt);
}

// Waits until a key press is pending, sleeping in the system between two key tests until input
// arrives (or a tenth of a second has passed, so that a change of foreground job is seen), so
// that the wait keeps no processor busy. Without a console to press a key on (no controlling
// terminal, one that was hung up, or one that the run can never again have in the foreground) no
// key can ever come, and the wait ends.
void waitForKey() {
    while (output::consoleInputAvailable() && !output::keyPending()) {
        output::awaitConsoleInput();
    }
}

} // namespace

void run() {
    fp::applyProcessorSettings(0);
    platform::installConsoleEventHandler(onConsoleEvent);
    fp::setDefaultEnvironment();

    fp::applyProcessorSettings(fp::requestFlushToZero | fp::requestDenormalsAreZero);
    fp::setFlushToZero();
    output::setLockingMode(output::threadSafeLocking);
    platform::pausePoint("before-open");
    output::openUnit(output::reportUnit, reportFileName, "unknown", "formatted");
    writeReportUpToDouble();
    fp::setPrecisionControl(extendedPrecisionRequest);
    writeReportFromExtended();

    platform::pausePoint("before-console");
    tellWhereTheReportIs();
    waitForKey();
    output::claimEndOfRun();
    platform::exitProcess(output::closeAllUnits());
}

} // namespace rump::app
