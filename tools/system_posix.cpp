#include "tools/system.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tools/tool_error.h"

extern char **environ;

namespace fs = std::filesystem;

namespace tolvane::tools::sys {

namespace {

// mkstemp creates files readable by the owner alone; a finished output gets
// the permissions any new file would.
mode_t new_file_mode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

}  // namespace

bool on_path(const std::string &program) {
    const char *path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        end = end == std::string::npos ? folders.size() : end;
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

void prepare_console() {
    // A reader that quits early (a pager, head) must give an error
    // message, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

bool console_of_its_own() { return false; }

int open_to_write(const fs::path &path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int open_to_sync(const fs::path &path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int create_unique(const fs::path &folder, const std::string &name, fs::path &made) {
    std::string pattern = (folder / (name + "XXXXXX")).string();
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
        fchmod(fd, new_file_mode());
        made = pattern;
    }
    return fd;
}

int sync_file(int fd) { return fsync(fd); }

void start_writeback(int fd) { sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

bool can_write_in(const fs::path &folder) {
    // The permissions, and a read-only file system, as they apply to this
    // process; a full disk shows only when writing.
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

bool rename_over(const fs::path &from, const fs::path &to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// Where the file system cannot rename without replacing, a hard link does
// the same.
bool rename_no_replace(const fs::path &from, const fs::path &to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    if (link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    unlink(from.c_str());
    return true;
}

int run_program(const std::string &program, const std::vector<std::string> &arguments) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        throw ToolError("cannot run " + program + ": " + std::strerror(spawned));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

bool open_browser(const std::string &url) {
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
        return false;
    }
    if (!on_path("xdg-open")) {
        return false;
    }
    // Quietly, and reaped when it is done: the browser outlives it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "xdg-open", address = url;
    char *argv[] = {program.data(), address.data(), nullptr};
    pid_t pid;
    const int spawned = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

void random_bytes(unsigned char *bytes, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(bytes + got, size - got, 0);
        if (n < 0 && errno != EINTR) {
            throw ToolError(std::string("cannot read the system's random source: ") +
                            std::strerror(errno));
        }
        got += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

namespace {
// SIGUSR1 only wakes the waiting thread: release().
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
}
}  // namespace

// Blocked in this thread and so in every thread made after it: the signals
// wait in the kernel until wait() takes them, since a handler may not stop a
// server.
StopRequests::StopRequests() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopRequests::~StopRequests() {
    // A release() that no wait() took is still pending: taken here, or
    // unblocking would deliver it and end the process.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGUSR1)) {
        sigset_t release;
        sigemptyset(&release);
        sigaddset(&release, SIGUSR1);
        int signal = 0;
        sigwait(&release, &signal);
    }
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool StopRequests::wait() {
    const sigset_t set = stop_signals();
    int signal = 0;
    sigwait(&set, &signal);
    return signal != SIGUSR1;
}

void StopRequests::release() { kill(getpid(), SIGUSR1); }

}  // namespace tolvane::tools::sys
