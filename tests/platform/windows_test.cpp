// The Windows layer: files and their refusals, the system's error texts, the stack walk and the
// console's control events, through the system's own calls.
#include "output/unit.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"
#include "support/windows_process.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace rump::platform {
namespace {

using testing::TempDir;

// Control-BREAK and closing the window cannot be produced in the tests' console (Wine's console
// does not deliver them), so the routing of every control type is checked here; control-C goes
// the same way in the end-to-end tests.
TEST(ConsoleEvents, TheConsolesEndingEventsReachTheHandlerAndNoOthers) {
    // Each control type is paired with the ConsoleEvent it should give, or with std::nullopt.
    // EXPECT_EQ compares the optionals, so an event where none is expected fails too.
    const struct {
        DWORD controlType = 0;
        std::optional<ConsoleEvent> event;
    } cases[] = {
        {CTRL_C_EVENT, ConsoleEvent::ControlC},
        {CTRL_BREAK_EVENT, ConsoleEvent::ControlBreak},
        {CTRL_CLOSE_EVENT, ConsoleEvent::WindowClose},
        {CTRL_LOGOFF_EVENT, std::nullopt},
        {CTRL_SHUTDOWN_EVENT, std::nullopt},
    };
    for (const auto& c : cases) {
        // Streaming the DWORD names the failing control type.
        EXPECT_EQ(win32::consoleEventFor(c.controlType), c.event) << c.controlType;
    }
}

// The message a failed open of the report ends with, for each of the system's codes that has one
// of its own, and for others, which keep the code for the system's words in the report.
TEST(SystemErrors, AFailedOpenEndsWithTheMessageOfItsCode) {
    // The code goes through errorFromCode to a kind, then through openFailureFor to a message
    // number, so codes of one kind share a message. ERROR_LOCK_VIOLATION and ERROR_NOT_READY share
    // 30 with ERROR_TOO_MANY_OPEN_FILES, but only they keep the system's code.
    const struct {
        DWORD code = 0;
        int message = 0;
        bool keepsCode = false;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, 29},       {ERROR_PATH_NOT_FOUND, 29},
        {ERROR_ACCESS_DENIED, 9},         {ERROR_WRITE_PROTECT, 9},
        {ERROR_INVALID_DRIVE, 42},        {ERROR_BAD_UNIT, 42},
        {ERROR_INVALID_NAME, 43},         {ERROR_BAD_PATHNAME, 43},
        {ERROR_FILENAME_EXCED_RANGE, 43}, {ERROR_TOO_MANY_OPEN_FILES, 30},
        {ERROR_LOCK_VIOLATION, 30, true}, {ERROR_NOT_READY, 30, true},
    };
    for (const auto& c : cases) {
        const SystemError error = win32::errorFromCode(c.code);
        const output::OpenFailure failure = output::openFailureFor(error.kind);
        EXPECT_EQ(failure.message, c.message) << c.code;
        EXPECT_EQ(failure.keepsSystemError, c.keepsCode) << c.code;
        // Whatever the kind, the system's code is kept unchanged, turned from DWORD to int.
        EXPECT_EQ(error.code, static_cast<int>(c.code));
    }
}

TEST(OpenFile, RefusalsHaveTheKindsTheMessagesAreChosenBy) {
    TempDir dir;
    // This directory under the report's name makes the first two cases refusals of a folder.
    CreateDirectoryA(dir.file("rump II.rez").c_str(), nullptr);
    const struct {
        std::string name;
        Access access;
        ErrorKind kind;
    } cases[] = {
        {dir.file("rump II.rez"), Access::ReadWrite, ErrorKind::AccessDenied},
        {dir.file("rump II.rez"), Access::ReadOnly, ErrorKind::AccessDenied},
        {dir.file("absent"), Access::ReadOnly, ErrorKind::FileNotFound},
        {dir.file("absent\\report"), Access::ReadWrite, ErrorKind::PathNotFound},
        {dir.file("a<b>c"), Access::ReadWrite, ErrorKind::InvalidName},
    };
    // "absent\\report" passes through a missing folder, so it is PathNotFound, while "absent"
    // itself is FileNotFound. "a<b>c" holds characters Windows refuses in names. The code is
    // printed so that an unexpected kind shows the system's number.
    for (const auto& c : cases) {
        const OpenResult opened = openFile(c.name, c.access, Sharing::OthersMayRead);
        EXPECT_EQ(opened.handle, invalidHandle) << c.name;
        EXPECT_EQ(opened.error.kind, c.kind) << c.name << ": code " << opened.error.code;
    }
    // A reader makes nothing that was not there.
    EXPECT_EQ(testing::readFile(dir.file("absent")), "<absent>");
}

TEST(OpenFile, AWriterKeepsOtherWritersOutAndLetsReadersThatAllowWritingIn) {
    TempDir dir;
    const std::string name = dir.file("rump II.rez");
    // The first writer allows others only to read. So a reader that allows only reading is refused
    // as well, since it would deny the writing already under way.
    const OpenResult first = openFile(name, Access::ReadWrite, Sharing::OthersMayRead);
    ASSERT_NE(first.handle, invalidHandle);
    const OpenResult second = openFile(name, Access::ReadWrite, Sharing::OthersMayRead);
    EXPECT_EQ(second.error.kind, ErrorKind::SharingViolation);
    const OpenResult keepsWritersOut = openFile(name, Access::ReadOnly, Sharing::OthersMayRead);
    EXPECT_EQ(keepsWritersOut.error.kind, ErrorKind::SharingViolation);
    const OpenResult reader = openFile(name, Access::ReadOnly, Sharing::OthersMayReadAndWrite);
    ASSERT_NE(reader.handle, invalidHandle);
    // closeHandle, like writeAll, returns an error that is false on success.
    EXPECT_FALSE(closeHandle(reader.handle));
    EXPECT_FALSE(closeHandle(first.handle));
}

TEST(OpenFile, AnExistingFileKeepsItsContentUntilCutBehindTheFirstWrite) {
    TempDir dir;
    const std::string name = dir.file("rump II.rez");
    testing::writeFile(name, "an older and longer report");
    const OpenResult opened = openFile(name, Access::ReadWrite, Sharing::OthersMayRead);
    ASSERT_NE(opened.handle, invalidHandle);
    EXPECT_EQ(deviceKind(opened.handle), DeviceKind::DiskFile);
    // This is checked before any write: opening for ReadWrite leaves the 26 old bytes in place.
    EXPECT_EQ(testing::readFile(name), "an older and longer report");
    EXPECT_FALSE(writeAndCut(opened.handle, "new\r\n"));
    EXPECT_FALSE(writeAll(opened.handle, "next\r\n"));
    EXPECT_FALSE(closeHandle(opened.handle));
    // The cut drops what followed "new\r\n", and "next\r\n" then continues from that point.
    EXPECT_EQ(testing::readFile(name), "new\r\nnext\r\n");
}

TEST(FullPath, IsTheNameInTheCurrentFolderUnlessTooLong) {
    char current[MAX_PATH + 1];
    // GetCurrentDirectoryA returns the length without the terminator. A drive root such as "C:\"
    // already ends with a backslash and gets none added.
    const DWORD length = GetCurrentDirectoryA(sizeof current, current);
    ASSERT_GT(length, 0U);
    std::string folder(current, length);
    if (folder.back() != '\\') {
        folder += '\\';
    }
    // The folder must leave room within 256 bytes for the cases that follow.
    ASSERT_LT(folder.size(), 256U);
    EXPECT_EQ(fullPath("rump II.rez", 256), folder + "rump II.rez");
    const std::string longName(300, 'x');
    // A name longer than the limit by itself cannot be joined, so it comes back unchanged.
    EXPECT_EQ(fullPath(longName, 256), longName);
    // Exactly at the limit still fits; one beyond does not.
    const std::string fits(256 - folder.size(), 'y');
    EXPECT_EQ(fullPath(fits, 256), folder + fits);
    EXPECT_EQ(fullPath(fits + "y", 256), fits + "y");
}

TEST(DescribeError, GivesTheSystemsTextOnOneLineOrNothing) {
    char room[256];
    const std::string_view denied = describeError(ERROR_ACCESS_DENIED, room);
    EXPECT_FALSE(denied.empty());
    // The system's text comes without CR or LF and without a trailing blank. An unknown code gives
    // an empty view.
    EXPECT_EQ(denied.find_first_of("\r\n"), std::string_view::npos) << denied;
    EXPECT_NE(denied.back(), ' ');
    EXPECT_TRUE(describeError(0x2A5F3, room).empty());
}

// Frames collects every StackFrame visited, reached through the context pointer that walkStack
// hands to the visitor.
struct Frames {
    std::vector<StackFrame> seen;
};

bool collect(const StackFrame& frame, void* context) {
    static_cast<Frames*>(context)->seen.push_back(frame);
    return true;
}

// Returning false at the first frame makes walkStack end with StoppedByVisitor.
bool stopAtFirst(const StackFrame& /*frame*/, void* /*context*/) {
    return false;
}

TEST(WalkStack, CompletesOnEveryThreadAndNamesThisImageFirst) {
    Frames frames;
    EXPECT_EQ(walkStack(collect, &frames), StackWalkEnd::Completed);
    ASSERT_FALSE(frames.seen.empty());
    // The first frame belongs to the test's own executable, named without its directory.
    EXPECT_EQ(frames.seen.front().imageName, "platform_test.exe");
    EXPECT_EQ(walkStack(stopAtFirst, nullptr), StackWalkEnd::StoppedByVisitor);

    StackWalkEnd onThread = StackWalkEnd::Abnormal;
    // A lambda without captures converts to the thread routine's pointer type, and onThread's
    // address is its argument.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* end) -> DWORD {
            Frames unused;
            *static_cast<StackWalkEnd*>(end) = walkStack(collect, &unused);
            return 0;
        },
        &onThread, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Waiting without limit makes sure the thread has written onThread before the check, and only
    // then is its handle closed.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(onThread, StackWalkEnd::Completed);
}

} // namespace
} // namespace rump::platform
