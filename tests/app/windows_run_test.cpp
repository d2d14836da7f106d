// The program on Windows, run whole on the tests' console: the report and the console records,
// the key wait with keys put into the console's input, control-C, and the refusals of the
// report file. Each case runs in a fresh folder.
#include "support/expected_report.h"
#include "support/fatal_report.h"
#include "support/windows_process.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace rump::testing {
namespace {

const std::string prompt = "Apasa orice tasta\r\n";

// How long a run is watched to see that a key does not end its wait.
constexpr unsigned stillWaiting = 1500;

std::string reportPath(const TempDir& dir) {
    char full[MAX_PATH + 1];
    const DWORD length =
        GetFullPathNameA(dir.file("rump II.rez").c_str(), sizeof full, full, nullptr);
    return std::string(full, length);
}

// The console's input of the tests, shared with every program they start.
class ConsoleInput {
public:
    ConsoleInput()
        : handle_(CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr)) {
        FlushConsoleInputBuffer(handle_);
    }
    ~ConsoleInput() {
        FlushConsoleInputBuffer(handle_);
        CloseHandle(handle_);
    }
    ConsoleInput(const ConsoleInput&) = delete;
    ConsoleInput& operator=(const ConsoleInput&) = delete;

    bool usable() const {
        DWORD pending = 0;
        return GetNumberOfConsoleInputEvents(handle_, &pending) != FALSE;
    }

    // A key's press and release, as the console reports them.
    void type(WORD virtualKey, WORD scanCode, char character, DWORD state) {
        write(KEY_EVENT, keyEvent(true, virtualKey, scanCode, character, state));
        write(KEY_EVENT, keyEvent(false, virtualKey, scanCode, character, state));
    }

    // An event of another kind (mouse, focus, menu, window size) whose bytes, read as a key
    // event, would be the press of the x key.
    void otherEventLikeAKeyPress(WORD eventType) {
        write(eventType, keyEvent(true, 'X', 0x2D, 'x', 0));
    }

    // The key presses waiting in the input, by their characters ('?' for none).
    std::string pressesWaiting() const {
        INPUT_RECORD events[64];
        DWORD copied = 0;
        std::string presses;
        if (PeekConsoleInputA(handle_, events, 64, &copied)) {
            for (DWORD i = 0; i < copied; ++i) {
                const KEY_EVENT_RECORD& key = events[i].Event.KeyEvent;
                if (events[i].EventType == KEY_EVENT && key.bKeyDown) {
                    presses += key.uChar.AsciiChar != 0 ? key.uChar.AsciiChar : '?';
                }
            }
        }
        return presses;
    }

private:
    static KEY_EVENT_RECORD keyEvent(bool down, WORD virtualKey, WORD scanCode, char character,
                                     DWORD state) {
        KEY_EVENT_RECORD key{};
        key.bKeyDown = down ? TRUE : FALSE;
        key.wRepeatCount = 1;
        key.wVirtualKeyCode = virtualKey;
        key.wVirtualScanCode = scanCode;
        key.uChar.AsciiChar = character;
        key.dwControlKeyState = state;
        return key;
    }

    void write(WORD eventType, const KEY_EVENT_RECORD& bytes) {
        INPUT_RECORD event{};
        event.EventType = eventType;
        event.Event.KeyEvent = bytes;
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleInputA(handle_, &event, 1, &written));
        ASSERT_EQ(written, 1U);
    }

    HANDLE handle_;
};

class WindowsRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(input.usable()) << "the tests have no console"; }

    void typeX() { input.type('X', 0x2D, 'x', 0); }

    TempDir dir;
    ConsoleInput input;
};

TEST_F(WindowsRun, AKeyEndsTheWaitAfterTheReportAndStaysInTheConsolesInput) {
    ProgramRun run({dir.path()});
    ASSERT_TRUE(run.awaitConsole(prompt));
    EXPECT_EQ(readFile(dir.file("rump II.rez")), expectedReport());
    EXPECT_TRUE(run.stillRunningAfter(200)) << "the program did not wait for a key";
    typeX();
    const Outcome outcome = run.finish();
    EXPECT_EQ(outcome.status, 0U);
    EXPECT_EQ(outcome.console, consoleRecords);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(readFile(dir.file("rump II.rez")), expectedReport());
    EXPECT_EQ(input.pressesWaiting(), "x") << "the key was taken from the console's input";
}

TEST_F(WindowsRun, KeysThatYieldNoCodeAndOtherEventsDoNotEndTheWait) {
    ProgramRun run({dir.path()});
    ASSERT_TRUE(run.awaitConsole(prompt));
    input.type(VK_SHIFT, 0x2A, 0, SHIFT_PRESSED);
    input.type(VK_CLEAR, 0x4C, 0, 0); // keypad 5 with Num Lock off
    input.type(VK_CAPITAL, 0x3A, 0, CAPSLOCK_ON);
    for (const WORD other : {MOUSE_EVENT, FOCUS_EVENT, MENU_EVENT, WINDOW_BUFFER_SIZE_EVENT}) {
        input.otherEventLikeAKeyPress(other);
    }
    EXPECT_TRUE(run.stillRunningAfter(stillWaiting));
    input.type(VK_F1, 0x3B, 0, 0);
    const Outcome outcome = run.finish();
    EXPECT_EQ(outcome.status, 0U);
    EXPECT_EQ(outcome.console, consoleRecords);
}

// The wait sleeps between two key tests: on the console's input while it is empty, and for short
// pauses while events that are no key press wait there. Over a second of waiting, a spin uses
// most of the second natively; under Wine, whose console server does part of every look, the
// program's own share was 270 to 300 ms on a loaded machine. A sleeping wait uses nothing
// measurable, or 20 ms with events waiting (a hundred short pauses and looks); the bound lies
// between.
TEST_F(WindowsRun, TheWaitKeepsNoProcessorBusy) {
    ProgramRun run({dir.path()});
    ASSERT_TRUE(run.awaitConsole(prompt));
    for (const bool otherEventsWait : {false, true}) {
        SCOPED_TRACE(otherEventsWait ? "a key release and a modifier wait" : "nothing waits");
        if (otherEventsWait) {
            input.type(VK_SHIFT, 0x2A, 0, SHIFT_PRESSED);
        }
        const long before = run.processorMilliseconds();
        ASSERT_GE(before, 0) << "the program's processor time cannot be found out";
        ASSERT_TRUE(run.stillRunningAfter(1000));
        EXPECT_LT(run.processorMilliseconds() - before, 100) << "ms of processor time";
    }
    typeX();
    const Outcome outcome = run.finish();
    EXPECT_EQ(outcome.status, 0U);
    EXPECT_EQ(outcome.console, consoleRecords);
    EXPECT_EQ(input.pressesWaiting(), "?x") << "the shift and the key stay in the input";
}

// More events than the key test looks at on its stack (50): it takes room elsewhere and still
// looks at every one of them, the key press at the end included.
TEST_F(WindowsRun, AKeyBehindManyOtherEventsEndsTheWait) {
    ProgramRun run({dir.path()});
    ASSERT_TRUE(run.awaitConsole(prompt));
    for (int i = 0; i < 40; ++i) {
        input.type(VK_CONTROL, 0x1D, 0, LEFT_CTRL_PRESSED);
    }
    EXPECT_TRUE(run.stillRunningAfter(stillWaiting));
    input.type(VK_END, 0x4F, 0, ENHANCED_KEY);
    const Outcome outcome = run.finish();
    EXPECT_EQ(outcome.status, 0U);
    EXPECT_EQ(outcome.console, consoleRecords);
}

TEST_F(WindowsRun, ControlCEndsTheWaitWithMessage200AndStatus0) {
    ProgramRun run({dir.path()});
    ASSERT_TRUE(run.awaitConsole(prompt));
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    const Outcome outcome = run.finish();
    EXPECT_EQ(outcome.status, 0U);
    EXPECT_EQ(outcome.console, consoleRecords);
    expectFatalReport(outcome.errors, {aborting("control-C")}, "rump.exe");
    EXPECT_EQ(readFile(dir.file("rump II.rez")), expectedReport());
}

TEST_F(WindowsRun, WithoutAConsoleTheRunEndsAfterThePrompt) {
    ProgramRun run({dir.path(), true});
    const Outcome outcome = run.finish();
    EXPECT_EQ(outcome.status, 0U);
    EXPECT_EQ(outcome.console, consoleRecords);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(readFile(dir.file("rump II.rez")), expectedReport());
}

TEST_F(WindowsRun, AFolderNamedLikeTheReportIsAccessDenied) {
    ASSERT_TRUE(CreateDirectoryA(dir.file("rump II.rez").c_str(), nullptr));
    const Outcome outcome = ProgramRun({dir.path()}).finish();
    EXPECT_EQ(outcome.status, 9U);
    EXPECT_EQ(outcome.console, "");
    expectFatalReport(
        outcome.errors,
        {severe(9, "permission to access file denied, unit 1, file " + reportPath(dir))},
        "rump.exe");
}

TEST_F(WindowsRun, ASecondRunWhileTheFirstWaitsFindsTheReportReadOnly) {
    ProgramRun first({dir.path()});
    ASSERT_TRUE(first.awaitConsole(prompt));
    const Outcome second = ProgramRun({dir.path()}).finish();
    EXPECT_EQ(second.status, 47U);
    EXPECT_EQ(second.console, "");
    expectFatalReport(second.errors,
                      {severe(47, "write to READONLY file, unit 1, file " + reportPath(dir))},
                      "rump.exe");
    EXPECT_EQ(readFile(dir.file("rump II.rez")), expectedReport());
    typeX();
    EXPECT_EQ(first.finish().status, 0U);
}

TEST_F(WindowsRun, StandardOutputWithoutReaderIsAWriteFailureOnTheConsole) {
    const Outcome outcome = ProgramRun({dir.path(), false, true}).finish();
    EXPECT_EQ(outcome.status, 38U);
    const std::vector<std::string> lines = linesOf(outcome.errors);
    ASSERT_FALSE(lines.empty());
    // The system's words for the failure first, whatever they are, then the message.
    EXPECT_TRUE(lines[0].starts_with("zebrun: ") && lines[0].size() > 8) << lines[0];
    expectFatalReport(outcome.errors,
                      {lines[0], severe(38, "error during write, unit -1, file CONOUT$")},
                      "rump.exe");
    EXPECT_EQ(readFile(dir.file("rump II.rez")), expectedReport());
}

// The read-only attribute binds every user on Windows. Under Wine it is the file's write
// permission, which binds root no more than any other permission: there the case runs as an
// unprivileged user (RUMP_READ_ONLY_MUST_BIND set), and is skipped for root.
TEST_F(WindowsRun, AReadOnlyReportFileIsLeftUnchanged) {
    const std::string report = dir.file("rump II.rez");
    writeFile(report, "an older report");
    ASSERT_TRUE(SetFileAttributesA(report.c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE writer = CreateFileA(report.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer != INVALID_HANDLE_VALUE) {
        CloseHandle(writer);
        ASSERT_EQ(std::getenv("RUMP_READ_ONLY_MUST_BIND"), nullptr)
            << "the read-only attribute does not bind this user";
        GTEST_SKIP() << "the read-only attribute does not bind this user (root under Wine)";
    }
    const Outcome outcome = ProgramRun({dir.path()}).finish();
    EXPECT_EQ(outcome.status, 47U);
    EXPECT_EQ(outcome.console, "");
    expectFatalReport(outcome.errors,
                      {severe(47, "write to READONLY file, unit 1, file " + reportPath(dir))},
                      "rump.exe");
    EXPECT_EQ(readFile(report), "an older report");
}

// The tests take the control-C they send themselves, for as long as they run (it reaches them
// on a thread of its own, at a moment of the system's), without ending. A handler is not
// inherited, so the program keeps its own way with control-C.
BOOL WINAPI swallowControlC(DWORD controlType) {
    return controlType == CTRL_C_EVENT ? TRUE : FALSE;
}

} // namespace
} // namespace rump::testing

int main(int argc, char** argv) {
    const int elsewhere = rump::testing::runOnAConsoleOfItsOwn();
    if (elsewhere >= 0) {
        return elsewhere;
    }
    SetConsoleCtrlHandler(rump::testing::swallowControlC, TRUE);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
