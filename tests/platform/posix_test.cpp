// The operating-system layer: opening the report file, sharing it, paths, error texts and the
// stack walk.
#include "platform/platform.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

namespace rump::platform {

// Calls the function from a frame without unwind information (without_unwind_info.cpp).
void callWithoutUnwindInfo(void (*function)(void*), void* argument);

namespace {

using testing::TempDir;

// Fixture that gives each test a fresh temporary directory, which TempDir's destructor removes
// with everything in it; file() names a path inside that directory, by default the report's name,
// which has a blank in it.
class Files : public ::testing::Test {
protected:
    std::string file(std::string_view name = "rump II.rez") const { return dir_.file(name); }
    TempDir dir_;
};

TEST_F(Files, OpenCreatesAbsentFileAndKeepsPresentOne) {
    // The directory starts empty, so this ReadWrite open must create the file itself.
    OpenResult created = openFile(file(), Access::ReadWrite, Sharing::OthersMayRead);
    ASSERT_FALSE(created.error);
    EXPECT_EQ(deviceKind(created.handle), DeviceKind::DiskFile);
    EXPECT_FALSE(writeAll(created.handle, "first\r\n"));
    closeHandle(created.handle);

    // The second open finds "first\r\n" already there. Writing "X" over its first byte gives
    // "Xirst\r\n", which shows that the open neither truncates the file nor moves to its end.
    OpenResult again = openFile(file(), Access::ReadWrite, Sharing::OthersMayRead);
    ASSERT_FALSE(again.error);
    EXPECT_FALSE(writeAll(again.handle, "X"));
    closeHandle(again.handle);
    EXPECT_EQ(testing::readFile(file()), "Xirst\r\n") << "kept, and written from its start";
}

TEST_F(Files, WriteAndCutEndsTheFileBehindTheBytes) {
    testing::writeFile(file(), "a long old content");
    OpenResult opened = openFile(file(), Access::ReadWrite, Sharing::OthersMayRead);
    ASSERT_FALSE(opened.error);
    // writeAndCut writes "new" from the start and ends the file right after it. The next writeAll
    // goes on from there. Without the cut, the 18 old bytes would leave "newerg old content"
    // instead of "newer".
    EXPECT_FALSE(writeAndCut(opened.handle, "new"));
    EXPECT_FALSE(writeAll(opened.handle, "er"));
    closeHandle(opened.handle);
    EXPECT_EQ(testing::readFile(file()), "newer");
}

TEST_F(Files, DirectoryNeverOpens) {
    // A directory under the report's name is refused as AccessDenied for both access modes, with
    // invalidHandle given back.
    std::filesystem::create_directory(file());
    for (Access access : {Access::ReadWrite, Access::ReadOnly}) {
        const OpenResult opened = openFile(file(), access, Sharing::OthersMayRead);
        EXPECT_EQ(opened.handle, invalidHandle);
        EXPECT_EQ(opened.error.kind, ErrorKind::AccessDenied);
    }
}

TEST_F(Files, SharingFollowsWhatTheHolderAllows) {
    struct Case {
        Access holder;
        Access requester;
        Sharing requesterSharing;
        ErrorKind expected;
    };
    // The requester's sharing must also allow what the holder already does. A ReadWrite holder
    // refuses a reader that allows only reading, but admits one that allows writing. A ReadOnly
    // holder refuses any writer.
    const Case cases[] = {
        {Access::ReadWrite, Access::ReadWrite, Sharing::OthersMayRead, ErrorKind::SharingViolation},
        {Access::ReadWrite, Access::ReadOnly, Sharing::OthersMayRead, ErrorKind::SharingViolation},
        {Access::ReadWrite, Access::ReadOnly, Sharing::OthersMayReadAndWrite, ErrorKind::None},
        {Access::ReadOnly, Access::ReadWrite, Sharing::OthersMayRead, ErrorKind::SharingViolation},
        {Access::ReadOnly, Access::ReadOnly, Sharing::OthersMayRead, ErrorKind::None},
    };
    // The first case's ReadWrite holder creates the file, so later ReadOnly holders find it. Each
    // case closes both handles before the next, so no lock carries over.
    for (const Case& c : cases) {
        const OpenResult held = openFile(file(), c.holder, Sharing::OthersMayRead);
        ASSERT_FALSE(held.error);
        const OpenResult second = openFile(file(), c.requester, c.requesterSharing);
        EXPECT_EQ(second.error.kind, c.expected)
            << "holder " << int(c.holder) << ", requester " << int(c.requester);
        // Only a successful second open has a handle to close.
        if (!second.error) {
            closeHandle(second.handle);
        }
        closeHandle(held.handle);
    }
}

TEST_F(Files, FailuresAreClassified) {
    // "plain" is an ordinary file, so the second path runs through a non-directory. The 300-byte
    // name is one component, longer than a single name may be.
    testing::writeFile(file("plain"), "");
    struct Case {
        std::string name;
        ErrorKind expected;
    };
    const Case cases[] = {
        {file("no such directory/rump II.rez"), ErrorKind::FileNotFound},
        {file("plain/rump II.rez"), ErrorKind::PathNotFound},
        {file(std::string(300, 'n')), ErrorKind::NameTooLong},
    };
    for (const Case& c : cases) {
        const OpenResult opened = openFile(c.name, Access::ReadWrite, Sharing::OthersMayRead);
        EXPECT_EQ(opened.error.kind, c.expected) << c.name;
        // Each refusal also keeps its nonzero system code beside the kind.
        EXPECT_NE(opened.error.code, 0);
    }
}

// fullPath joins the directory, a slash and the 11-byte name only when the result fits the limit.
// For directory "/tmp" the joined path is 16 bytes: a limit of 16 gives "/tmp/rump II.rez", while
// 15 gives back "rump II.rez" alone.
TEST(FullPath, JoinsTheCurrentDirectoryUnlessTooLong) {
    const std::string directory = std::filesystem::current_path().string();
    // With a limit of 256 only the directory-and-slash prefix is compared.
    EXPECT_EQ(fullPath("rump II.rez", 256).substr(0, directory.size() + 1), directory + "/");
    EXPECT_EQ(fullPath("rump II.rez", directory.size() + 12), directory + "/rump II.rez");
    EXPECT_EQ(fullPath("rump II.rez", directory.size() + 11), "rump II.rez");
}

TEST(DescribeError, GivesTheSystemTextOrNothing) {
    char room[256];
    // 987654 is no error number, so the answer is empty rather than a generic text.
    EXPECT_EQ(describeError(ENOSPC, room), "No space left on device");
    EXPECT_EQ(describeError(987654, room), "");
}

// The visitor always returns true, so it never stops the walk, and the result tells only how the
// walk ended.
StackWalkEnd walkToTheEnd() {
    return walkStack([](const StackFrame&, void*) { return true; }, nullptr);
}

// The unwinder says "end of stack" both past a thread's first frame and at a frame it cannot step
// past; only the first is a walk to the end.
TEST(WalkStack, CompletesOnlyAtTheThreadsFirstFrame) {
    EXPECT_EQ(walkToTheEnd(), StackWalkEnd::Completed) << "the main thread";
    // Starts as Abnormal, so a thread that never sets it fails the check.
    StackWalkEnd onThread = StackWalkEnd::Abnormal;
    // A std::thread begins at a first frame of its own, so its walk must end Completed just as the
    // main thread's does.
    std::thread([&onThread] { onThread = walkToTheEnd(); }).join();
    EXPECT_EQ(onThread, StackWalkEnd::Completed) << "a thread of its own";
    // Starts as Completed, so only a walk that really ends Abnormal passes.
    StackWalkEnd throughUnknownFrame = StackWalkEnd::Completed;
    // The lambda runs inside callWithoutUnwindInfo's frame, so the walk starting in it meets that
    // frame on its way out.
    callWithoutUnwindInfo([](void* end) { *static_cast<StackWalkEnd*>(end) = walkToTheEnd(); },
                          &throughUnknownFrame);
    EXPECT_EQ(throughUnknownFrame, StackWalkEnd::Abnormal)
        << "through a frame without unwind tables";
}

} // namespace
} // namespace rump::platform
