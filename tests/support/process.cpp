#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rump::testing {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

void closeOnExec(int fd) {
    check(fcntl(fd, F_SETFD, FD_CLOEXEC) == 0, "fcntl");
}

void makePipe(int ends[2]) {
    check(pipe(ends) == 0, "pipe");
    closeOnExec(ends[0]);
    closeOnExec(ends[1]);
}

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        return 128 + WTERMSIG(waitStatus);
    }
    return -1;
}

// Waits for a child until `limit`, then kills it. Returns its status.
int waitFor(int pid, Milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &waitStatus, 0);
            return statusOf(waitStatus);
        }
        std::this_thread::sleep_for(5ms);
    }
    return statusOf(waitStatus);
}

// Reads from fd into `out` until end of file or the time is up.
void drain(int fd, std::string& out, Milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, int(left.count())) <= 0) {
            return;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        out.append(buffer, std::size_t(got));
    }
}

std::vector<char*> argv(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> result;
#ifdef RUMP_EMULATOR
    // A cross build: the program is started by its emulator.
    for (const char* word : {RUMP_EMULATOR}) {
        result.push_back(const_cast<char*>(word));
    }
#endif
    result.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        result.push_back(const_cast<char*>(argument.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

// In the child: the program on the terminal, with nothing open but its standard streams (what the
// tests' own runner left open would take descriptors from a run that may have few).
[[noreturn]] void execProgram(char* const* arguments) {
    closefrom(STDERR_FILENO + 1);
    execv(arguments[0], arguments);
    _exit(127);
}

// In the child: the default signal handling and an empty signal mask, as a shell gives them.
void resetSignals() {
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGXFSZ, SIGTTOU, SIGTTIN, SIGTSTP}) {
        std::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the foreground helper of a background run: starts the program in a process group of its
// own, checks that it is neither stopped, nor ended, nor changing the terminal's mode while in
// the background, then gives it the foreground and passes on its exit status.
[[noreturn]] void runInBackground(char* const* arguments) {
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    const pid_t program = fork();
    if (program == 0) {
        setpgid(0, 0);
        execProgram(arguments);
    }
    setpgid(program, program);
    std::this_thread::sleep_for(1s);
    int waitStatus = 0;
    const pid_t seen = waitpid(program, &waitStatus, WNOHANG | WUNTRACED);
    termios during{};
    tcgetattr(STDIN_FILENO, &during);
    int verdict = 0;
    if (seen == program) {
        verdict = WIFSTOPPED(waitStatus) ? backgroundRunStopped : backgroundRunEndedEarly;
    } else if (!sameMode(before, during)) {
        verdict = backgroundRunChangedMode;
    }
    if (verdict != 0) {
        kill(program, SIGKILL);
        _exit(verdict);
    }
    tcsetpgrp(STDIN_FILENO, program);
    waitpid(program, &waitStatus, WUNTRACED);
    if (WIFSTOPPED(waitStatus)) {
        kill(program, SIGKILL);
        _exit(backgroundRunStopped);
    }
    _exit(statusOf(waitStatus));
}

// The job started by the session leader of a run under a session leader.
pid_t foregroundJob = 0;

// The session leader's answer to jobToBackground and jobToForeground, as a shell's bg and fg:
// the terminal's foreground goes to the leader or to the job, and the job is continued.
void moveJob(int signal) {
    tcsetpgrp(STDIN_FILENO, signal == jobToBackground ? getpgrp() : foregroundJob);
    killpg(foregroundJob, SIGCONT);
}

// In the session leader of a run under a session leader: starts the program as the foreground job
// of the terminal, as a shell does, ignores the hang-up itself (so that a closed terminal sends
// the program none), moves the job as asked, and passes on the program's exit status.
[[noreturn]] void runAsForegroundJob(char* const* arguments, bool hangUpIgnored) {
    std::signal(SIGHUP, SIG_IGN);
    // A background group may take the foreground only with SIGTTOU ignored.
    std::signal(SIGTTOU, SIG_IGN);
    const pid_t program = fork();
    if (program == 0) {
        // Into the foreground before the program starts.
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        std::signal(SIGTTOU, SIG_DFL);
        std::signal(SIGHUP, hangUpIgnored ? SIG_IGN : SIG_DFL);
        execProgram(arguments);
    }
    setpgid(program, program);
    foregroundJob = program;
    std::signal(jobToBackground, moveJob);
    std::signal(jobToForeground, moveJob);
    int waitStatus = 0;
    while (waitpid(program, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    _exit(statusOf(waitStatus));
}

// In the session leader (the shell) of an orphaned run: starts a job in a process group of its
// own, whose process starts the program in the same group and tells the test both their ids.
// Orphaned at the start, the job takes the foreground and leaves at once, and the shell takes the
// foreground back once it has collected the job; orphaned during the wait, the job runs in the
// background and waits for the program until the test ends it. The shell stays, as the
// terminal's session needs its leader, until the process above it ends it.
[[noreturn]] void runAsShellOfOrphan(char* const* arguments, Orphaning orphaning, int idsEnd) {
    // A background group may take the foreground only with SIGTTOU ignored.
    std::signal(SIGTTOU, SIG_IGN);
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        if (orphaning == Orphaning::AtStart) {
            tcsetpgrp(STDIN_FILENO, getpid());
        }
        const pid_t program = fork();
        if (program == 0) {
            resetSignals();
            execProgram(arguments);
        }
        const pid_t ids[2] = {getpid(), program};
        if (write(idsEnd, ids, sizeof ids) != ssize_t(sizeof ids)) {
            _exit(126);
        }
        if (orphaning == Orphaning::DuringWait) {
            waitpid(program, nullptr, 0);
        }
        _exit(0);
    }
    setpgid(job, job);
    waitpid(job, nullptr, 0);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    for (;;) {
        pause();
    }
}

// In the process above the shell of an orphaned run, which the orphaned program is handed to:
// passes on the program's exit status, and then ends the shell.
[[noreturn]] void reapOrphan(pid_t shell) {
    int waitStatus = 0;
    const pid_t ended = waitpid(-1, &waitStatus, 0);
    if (ended == shell || ended < 0) {
        _exit(125);
    }
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
    _exit(statusOf(waitStatus));
}

// Who a run without privileges runs as: nobody and nogroup when the tests run as root, otherwise
// the tests' own user, unchanged.
struct Identity {
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Identity unprivilegedIdentity() {
    if (geteuid() != 0) {
        return {};
    }
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        throw std::runtime_error("no user nobody to run the program without privileges");
    }
    const group* nogroup = getgrnam("nogroup");
    return {true, nobody->pw_uid, nogroup != nullptr ? nogroup->gr_gid : nobody->pw_gid};
}

// Takes the identity, when it is to change; false when the system refuses.
bool become(const Identity& who) {
    return !who.change ||
           (setgroups(0, nullptr) == 0 && setresgid(who.gid, who.gid, who.gid) == 0 &&
            setresuid(who.uid, who.uid, who.uid) == 0);
}

void limitResource(int resource, long value) {
    const rlimit limit{rlim_t(value), rlim_t(value)};
    if (setrlimit(resource, &limit) != 0) {
        _exit(126);
    }
}

} // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rump-test-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<absent>";
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string programPath() {
    return RUMP_PROGRAM;
}

std::string programWithPausePointsPath() {
    return RUMP_PROGRAM_WITH_PAUSE_POINTS;
}

PausePoints::PausePoints(std::string directory) : directory_(std::move(directory)) {
    std::filesystem::create_directories(directory_ + "/hold");
}

std::string PausePoints::held(std::string_view point) const {
    return directory_ + "/hold/" + std::string(point);
}

void PausePoints::arm(std::string_view point) {
    writeFile(held(point), "");
}

bool PausePoints::reached(std::string_view point, Milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(held(point) + ".reached")) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void PausePoints::release(std::string_view point) {
    std::filesystem::remove(held(point));
}

ProcessStatus processStatus(int pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) state ..., utime and stime the 12th and 13th fields after the name.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    ProcessStatus status;
    std::string field;
    fields >> status.state;
    for (int i = 2; i <= 11; ++i) {
        fields >> field;
    }
    long user = 0;
    long system = 0;
    fields >> user >> system;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    status.processorTime = Milliseconds((user + system) * 1000 / ticksPerSecond);
    return status;
}

bool reachesState(int pid, char state, Milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (processStatus(pid).state != state) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool sameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TerminalRun::TerminalRun(const Options& options) : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    check(master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0, "posix_openpt");
    closeOnExec(master_);
    const std::string name = ptsname(master_);
    slave_ = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(slave_ >= 0, "open terminal");

    termios mode{};
    check(tcgetattr(slave_, &mode) == 0, "tcgetattr");
    mode.c_oflag &= ~tcflag_t(OPOST);
    mode.c_lflag |= ICANON | ISIG | ECHO;
    check(tcsetattr(slave_, TCSANOW, &mode) == 0, "tcsetattr");
    check(tcgetattr(slave_, &modeAtStart_) == 0, "tcgetattr");
    type(options.typedBeforeStart);
    // The terminal echoes typed bytes later, on a worker of the kernel's; the program starts only
    // once the echo is there (one byte for each typed byte in these modes), so that the console
    // shows what was typed before anything of the program's, whatever the machine's load.
    readConsoleUntil(options.typedBeforeStart);

    int errorPipe[2];
    int idsPipe[2];
    makePipe(errorPipe);
    makePipe(idsPipe);
    const std::string& program = options.program;
    std::vector<char*> arguments = argv(program, options.arguments);
    const Identity identity = options.withoutPrivileges ? unprivilegedIdentity() : Identity{};

    // The child starts only once the terminal and the pipes are ready.
    // NOLINTNEXTLINE(cppcoreguidelines-prefer-member-initializer)
    pid_ = fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        const bool orphaned = options.orphaning != Orphaning::None;
        pid_t above = 0;
        if (orphaned) {
            // This process stays outside the terminal's session, and the program, orphaned,
            // becomes its child.
            prctl(PR_SET_CHILD_SUBREAPER, 1);
            above = getpid();
            const pid_t shell = fork();
            if (shell != 0) {
                reapOrphan(shell);
            }
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != above) {
                _exit(126);
            }
        }
        resetSignals();
        setsid();
        const int terminal = open(name.c_str(), O_RDWR);
        if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 ||
            chdir(options.directory.c_str()) != 0) {
            _exit(126);
        }
        dup2(terminal, STDIN_FILENO);
        dup2(terminal, STDOUT_FILENO);
        dup2(errorPipe[1], STDERR_FILENO);
        if (terminal > STDERR_FILENO) {
            close(terminal);
        }
        // A helper that stays in this process must not keep the terminal's other end open: the
        // test closes it to hang the terminal up.
        close(master_);
        close(slave_);
        if (options.hangUpIgnored) {
            std::signal(SIGHUP, SIG_IGN);
        }
        // No core file: a signal that leaves one would leave it in the test's directory.
        limitResource(RLIMIT_CORE, 0);
        if (!become(identity)) {
            _exit(126);
        }
        for (const ResourceLimit& limit : options.limits) {
            limitResource(limit.resource, limit.value);
        }
        if (options.background) {
            runInBackground(arguments.data());
        }
        if (options.underSessionLeader) {
            runAsForegroundJob(arguments.data(), options.hangUpIgnored);
        }
        if (orphaned) {
            runAsShellOfOrphan(arguments.data(), options.orphaning, idsPipe[1]);
        }
        execProgram(arguments.data());
    }
    close(errorPipe[1]);
    close(idsPipe[1]);
    errors_ = errorPipe[0];
    if (options.orphaning != Orphaning::None) {
        pid_t ids[2] = {-1, -1};
        pollfd watch{idsPipe[0], POLLIN, 0};
        check(poll(&watch, 1, 10000) == 1 && read(idsPipe[0], ids, sizeof ids) == sizeof ids,
              "the ids of an orphaned run");
        job_ = ids[0];
        program_ = ids[1];
    } else if (!options.underSessionLeader && !options.background) {
        program_ = pid_;
    }
    close(idsPipe[0]);
}

TerminalRun::~TerminalRun() {
    if (program_ > 0 && pid_ != program_ && pid_ > 0) {
        kill(program_, SIGKILL);
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, errors_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

std::string TerminalRun::readConsoleUntil(std::string_view expected, Milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (console_.size() < expected.size() && master_ >= 0) {
        const auto left =
            std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch{master_, POLLIN, 0};
        if (left.count() <= 0 || poll(&watch, 1, int(left.count())) <= 0) {
            break;
        }
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        console_.append(buffer, std::size_t(got));
    }
    return console_;
}

void TerminalRun::type(std::string_view bytes) {
    if (!bytes.empty()) {
        check(write(master_, bytes.data(), bytes.size()) == ssize_t(bytes.size()), "type");
    }
}

bool TerminalRun::stillRunningAfter(Milliseconds period) {
    std::this_thread::sleep_for(period);
    siginfo_t info{};
    return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void TerminalRun::signal(int number) {
    kill(pid_, number);
}

void TerminalRun::hangUp() {
    close(master_);
    master_ = -1;
}

Outcome TerminalRun::wait(Milliseconds limit) {
    Outcome outcome;
    outcome.status = waitFor(pid_, limit);
    pid_ = -1;
    drain(errors_, outcome.errors, 2s);
    if (master_ >= 0) {
        drain(master_, console_, 100ms);
    }
    outcome.console = console_;
    return outcome;
}

int TerminalRun::foregroundGroup() const {
    pid_t group = -1;
    return ioctl(master_, TIOCGPGRP, &group) == 0 ? group : -1;
}

bool TerminalRun::foregroundIsSessionLeader() const {
    pid_t session = -1;
    return ioctl(master_, TIOCGSID, &session) == 0 && session == foregroundGroup();
}

int TerminalRun::programProcess() const {
    return program_ > 0 ? program_ : foregroundGroup();
}

bool TerminalRun::awaitKeyMode(Milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while ((modeNow().c_lflag & (ICANON | ECHO)) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void TerminalRun::moveJob(int signal) {
    kill(pid_, signal);
}

void TerminalRun::endJob() {
    kill(job_, SIGKILL);
}

termios TerminalRun::modeNow() const {
    termios mode{};
    tcgetattr(slave_, &mode);
    return mode;
}

std::string TerminalRun::unreadInput() {
    termios mode = modeNow();
    mode.c_lflag &= ~tcflag_t(ICANON);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &mode);
    std::string input;
    char buffer[256];
    ssize_t got;
    while ((got = read(slave_, buffer, sizeof buffer)) > 0) {
        input.append(buffer, std::size_t(got));
    }
    return input;
}

namespace {

// What a child needs to become the program in a run without terminal.
struct Launch {
    const RunOptions& options;
    Identity identity;
    int outputEnd = -1; // the writing end of standard output's pipe
    int errorEnd = -1;
    char* const* arguments = nullptr;
    std::string uidMap{}; // the user's map into a user namespace of its own, where one is needed
    std::string gidMap{};
    char* const* programArguments = nullptr; // what the program receives, when not `arguments`
};

bool writeText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0) {
        close(fd);
    }
    return written;
}

// A mount namespace of the calling process's own, its mounts private to it; in a user namespace
// of its own too when the tests do not run as root. Returns what the system refused, or nothing.
std::string enterMountNamespace(const std::string& uidMap, const std::string& gidMap) {
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0) {
            return "unshare(CLONE_NEWNS)";
        }
    } else if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return "unshare(CLONE_NEWUSER | CLONE_NEWNS)";
    } else if (!writeText("/proc/self/setgroups", "deny") ||
               !writeText("/proc/self/uid_map", uidMap) ||
               !writeText("/proc/self/gid_map", gidMap)) {
        return "mapping the user into its namespace";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return "making the mounts private";
    }
    return {};
}

void writeAllOf(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(std::size_t(written));
    }
}

// In the child: a new session, standard input from /dev/null, standard output and error as the
// options say, the directory, the user and the limits, then the program.
[[noreturn]] void startWithoutTerminal(const Launch& launch) {
    resetSignals();
    setsid();
    const RunOptions& options = launch.options;
    const int nothing = open("/dev/null", O_RDONLY);
    const int program = open(launch.arguments[0], O_RDONLY | O_CLOEXEC);
    if (nothing < 0 || program < 0 || chdir(options.directory.c_str()) != 0) {
        _exit(126);
    }
    if (options.nullDeviceAsTerminal) {
        std::string refused = enterMountNamespace(launch.uidMap, launch.gidMap);
        if (refused.empty() && mount("/dev/null", "/dev/tty", nullptr, MS_BIND, nullptr) != 0) {
            refused = "binding /dev/null over /dev/tty";
        }
        if (!refused.empty()) {
            writeAllOf(launch.errorEnd, refused + ": " + std::strerror(errno));
            _exit(mountRefused);
        }
    }
    dup2(nothing, STDIN_FILENO);
    switch (options.output) {
    case StandardOutput::Closed:
        close(STDOUT_FILENO);
        break;
    case StandardOutput::ReadOnly:
        dup2(nothing, STDOUT_FILENO);
        break;
    case StandardOutput::ReportFile:
    case StandardOutput::ReportFileAppended: {
        const int append =
            options.output == StandardOutput::ReportFileAppended ? O_APPEND : O_TRUNC;
        const int report = open("rump II.rez", O_WRONLY | O_CREAT | append, 0666);
        if (report < 0) {
            _exit(126);
        }
        dup2(report, STDOUT_FILENO);
        close(report);
        break;
    }
    default:
        dup2(launch.outputEnd, STDOUT_FILENO);
        break;
    }
    dup2(launch.errorEnd, STDERR_FILENO);
    if (!become(launch.identity)) {
        _exit(126);
    }
    // After the change of user: a limit on the user's processes set before it would make the
    // program's start fail instead of what the program does.
    for (const ResourceLimit& limit : options.limits) {
        limitResource(limit.resource, limit.value);
    }
    fexecve(program,
            launch.programArguments != nullptr ? launch.programArguments : launch.arguments,
            environ);
    _exit(127);
}

// In the helper of a full-disk run: a mount namespace of its own, a one-page tmpfs over the
// directory, the older report if any, and a filler file that takes whatever room is left. Returns
// what the system refused, or nothing.
std::string mountFullDisk(const std::string& directory, const std::string& uidMap,
                          const std::string& gidMap, const std::string& olderReportTail) {
    if (std::string refused = enterMountNamespace(uidMap, gidMap); !refused.empty()) {
        return refused;
    }
    if (mount("rump-full-disk", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=4k,mode=0755") != 0) {
        return "mounting a tmpfs";
    }
    if (!olderReportTail.empty()) {
        const int older =
            open((directory + "/rump II.rez").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const bool written =
            older >= 0 && pwrite(older, olderReportTail.data(), olderReportTail.size(),
                                 fullDiskPage) == ssize_t(olderReportTail.size());
        close(older);
        if (!written) {
            return "writing the older report";
        }
    }
    const int filler = open((directory + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const char block[4096] = {};
    while (filler >= 0 && write(filler, block, sizeof block) > 0) {
    }
    if (filler < 0 || errno != ENOSPC) {
        return "filling the tmpfs";
    }
    close(filler);
    return {};
}

std::string userMap(unsigned id) {
    return "0 " + std::to_string(id) + " 1";
}

// Fills a pipe to the brim through its writing end, left in non-blocking mode.
void fillNonBlocking(int writingEnd) {
    check(fcntl(writingEnd, F_SETFL, fcntl(writingEnd, F_GETFL) | O_NONBLOCK) == 0, "fcntl");
    const char block[4096] = {};
    while (write(writingEnd, block, sizeof block) > 0) {
    }
    // Whole blocks go in while one fits; the last bytes of room one at a time.
    while (write(writingEnd, block, 1) > 0) {
    }
}

} // namespace

RunWithoutTerminal::RunWithoutTerminal(const RunOptions& options) : options_(options) {
    int outputPipe[2];
    int errorPipe[2];
    makePipe(outputPipe);
    makePipe(errorPipe);
    if (options.output == StandardOutput::PipeWithoutReader) {
        // Gone before the program starts: its first console write meets no reader.
        close(outputPipe[0]);
        outputPipe[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else if (options.output == StandardOutput::FullNonBlockingPipe) {
        fillNonBlocking(outputPipe[1]);
    }
    const Identity identity = options.withoutPrivileges ? unprivilegedIdentity() : Identity{};
    std::vector<char*> arguments = argv(options_.program, {});
    std::vector<char*> given;
    if (options_.argumentVector) {
        for (const std::string& argument : *options_.argumentVector) {
            given.push_back(const_cast<char*>(argument.c_str()));
        }
        given.push_back(nullptr);
    }
    // NOLINTNEXTLINE(cppcoreguidelines-prefer-member-initializer)
    pid_ = fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        startWithoutTerminal({options_, identity, outputPipe[1], errorPipe[1], arguments.data(),
                              userMap(geteuid()), userMap(getegid()),
                              options_.argumentVector ? given.data() : nullptr});
    }
    close(outputPipe[1]);
    close(errorPipe[1]);
    output_ = outputPipe[0];
    errors_ = errorPipe[0];
}

RunWithoutTerminal::~RunWithoutTerminal() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {output_, errors_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void RunWithoutTerminal::signal(int number) {
    kill(pid_, number);
}

std::string RunWithoutTerminal::readErrorsUntil(std::string_view expected, Milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (errorsSoFar_.find(expected) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch{errors_, POLLIN, 0};
        char buffer[4096];
        ssize_t got = 0;
        if (left.count() <= 0 || poll(&watch, 1, int(left.count())) <= 0 ||
            (got = read(errors_, buffer, sizeof buffer)) <= 0) {
            break;
        }
        errorsSoFar_.append(buffer, std::size_t(got));
    }
    return errorsSoFar_;
}

namespace {

// Whether `holds` comes true within `limit`, looked at every millisecond.
template <typename Condition>
bool comesTrueWithin(Milliseconds limit, Condition holds) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (holds()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
}

} // namespace

bool RunWithoutTerminal::endsWithin(Milliseconds limit) {
    return comesTrueWithin(limit, [this] {
        siginfo_t info{};
        return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid != 0;
    });
}

namespace {

// The signal set of a /proc status file's line (`field` with its colon), in hexadecimal, signal N
// as bit N - 1; whether the signal is in it.
bool inSignalSet(const std::string& status, std::string_view field, int number) {
    const auto line = status.find(field);
    return line != std::string::npos &&
           (std::stoull(status.substr(line + field.size()), nullptr, 16) >> (number - 1) & 1) != 0;
}

} // namespace

bool RunWithoutTerminal::signalPending(int number, Milliseconds limit) const {
    const std::string process = "/proc/" + std::to_string(pid_);
    return comesTrueWithin(limit, [&] {
        // Pending for the process as a whole ("ShdPnd"), while it lives (a process that the
        // signal ended, "State: Z", keeps it there), and blocked by each of its threads
        // ("SigBlk"): a signal that some thread does not block is only on its way to it.
        const std::string text = readFile(process + "/status");
        if (text.find("State:\tZ") != std::string::npos || !inSignalSet(text, "ShdPnd:", number)) {
            return false;
        }
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(process + "/task", error)) {
            if (!inSignalSet(readFile(task.path().string() + "/status"), "SigBlk:", number)) {
                return false;
            }
        }
        return !error;
    });
}

Outcome RunWithoutTerminal::wait() {
    Outcome outcome;
    drain(output_, outcome.console, options_.limit);
    outcome.errors = errorsSoFar_;
    drain(errors_, outcome.errors, options_.limit);
    outcome.status = waitFor(pid_, options_.limit);
    pid_ = -1;
    return outcome;
}

Outcome runWithoutTerminal(const RunOptions& options) {
    return RunWithoutTerminal(options).wait();
}

FullDiskRun runOnFullDisk(const std::string& directory, Milliseconds limit,
                          const std::string& olderReportTail) {
    int outputPipe[2];
    int errorPipe[2];
    int reportPipe[2];
    makePipe(outputPipe);
    makePipe(errorPipe);
    makePipe(reportPipe);
    const RunOptions options{.directory = directory};
    const std::string uidMap = userMap(geteuid());
    const std::string gidMap = userMap(getegid());
    const std::string reportPath = directory + "/rump II.rez";
    const std::string program = programPath();
    std::vector<char*> arguments = argv(program, {});
    const pid_t helper = fork();
    check(helper >= 0, "fork");
    if (helper == 0) {
        const std::string refused = mountFullDisk(directory, uidMap, gidMap, olderReportTail);
        if (!refused.empty()) {
            writeAllOf(reportPipe[1], refused + ": " + std::strerror(errno));
            _exit(mountRefused);
        }
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            startWithoutTerminal({options, {}, outputPipe[1], errorPipe[1], arguments.data()});
        }
        close(outputPipe[1]);
        close(errorPipe[1]);
        int waitStatus = 0;
        if (pid < 0 || waitpid(pid, &waitStatus, 0) != pid) {
            _exit(126);
        }
        // The file system goes with this namespace: what the run left is passed on now.
        writeAllOf(reportPipe[1], readFile(reportPath));
        _exit(statusOf(waitStatus));
    }
    close(outputPipe[1]);
    close(errorPipe[1]);
    close(reportPipe[1]);
    FullDiskRun run;
    std::string report;
    drain(outputPipe[0], run.outcome.console, limit);
    drain(errorPipe[0], run.outcome.errors, limit);
    drain(reportPipe[0], report, limit);
    run.outcome.status = waitFor(helper, limit);
    for (int fd : {outputPipe[0], errorPipe[0], reportPipe[0]}) {
        close(fd);
    }
    run.mounted = run.outcome.status != mountRefused;
    (run.mounted ? run.report : run.whyNotMounted) = report;
    return run;
}

} // namespace rump::testing
