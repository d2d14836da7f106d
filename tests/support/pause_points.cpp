// The pause-point hook of the program built for the tests. A point is armed when a file of its
// name stands in the folder "hold" of the current directory; a thread that reaches an armed point
// creates "<name>.reached" beside it and waits until the test removes the point's file. The hook
// takes no memory from the heap: it also runs where a failure to get memory is being reported.
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::string_view folder = "hold/";
constexpr std::string_view reachedMark = ".reached";

// "hold/<point><suffix>", cut to the room there is.
struct Path {
    std::array<char, 256> text{};

    Path(std::string_view point, std::string_view suffix) {
        char* end = text.data();
        char* const last = text.data() + text.size() - 1;
        for (const std::string_view part : {folder, point, suffix}) {
            const std::size_t taken = std::min(part.size(), std::size_t(last - end));
            end = std::copy_n(part.data(), taken, end);
        }
        *end = '\0';
    }
};

bool exists(const Path& path) {
    return access(path.text.data(), F_OK) == 0;
}

void holdWhileArmed(std::string_view point) {
    const Path armed(point, "");
    if (!exists(armed)) {
        return;
    }
    const Path reached(point, reachedMark);
    const int mark = open(reached.text.data(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (mark >= 0) {
        close(mark);
    }
    const timespec millisecond{0, 1000000};
    while (exists(armed)) {
        nanosleep(&millisecond, nullptr);
    }
}

// Installed before main runs, so that every point of the run is seen.
const bool installed = [] {
    rump::platform::setPausePointHook(holdWhileArmed);
    return true;
}();

} // namespace
