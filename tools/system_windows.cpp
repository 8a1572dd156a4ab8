#include "tools/system.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/utf8_path.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace tolvane::tools::sys {

namespace {

std::wstring wide(const std::string &text) { return utf8_path(text).wstring(); }

// errno from the last Windows error, for the messages strerror gives.
void set_errno_from_windows() {
    switch (GetLastError()) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    default:
        errno = EIO;
    }
}

// Quotes one argument the way the C library splits a command line again.
std::wstring quoted(const std::wstring &argument) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

namespace {
UINT console_code_page = 0;
}  // namespace

void prepare_console() {
    // The console's code page outlives the program: given back at its end.
    console_code_page = GetConsoleOutputCP();
    if (console_code_page != 0 && console_code_page != CP_UTF8) {
        SetConsoleOutputCP(CP_UTF8);
        std::atexit([] { SetConsoleOutputCP(console_code_page); });
    }
    // "\n" goes out as it is: what the tool prints reads the same as on
    // Linux, and a console shows either line end.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

bool console_of_its_own() {
    // A prompt's console lists the prompt too; one made for this program alone
    // lists only it.
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

int open_to_write(const fs::path &path) {
    return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

int open_to_sync(const fs::path &path) {
    return _wopen(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}

int create_unique(const fs::path &folder, const std::string &name, fs::path &made) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[4];
        random_bytes(bytes, sizeof bytes);
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%02x%02x%02x", bytes[0], bytes[1], bytes[2]);
        const fs::path path = folder / utf8_path(name + suffix);
        const int fd = _wopen(path.c_str(),
                              _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                              _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            made = path;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

int sync_file(int fd) { return _commit(fd); }

// Windows writes back on its own; there is no cheaper hint than a flush.
void start_writeback(int) {}

bool can_write_in(const fs::path &folder) {
    // What Windows's access rules allow shows only in trying: a file of its
    // own, made and removed at once.
    fs::path probe;
    const int fd = create_unique(folder, ".tolvane-write-check-", probe);
    if (fd < 0) {
        return false;
    }
    _close(fd);
    std::error_code ec;
    fs::remove(probe, ec);
    return true;
}

bool rename_over(const fs::path &from, const fs::path &to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    set_errno_from_windows();
    return false;
}

bool rename_no_replace(const fs::path &from, const fs::path &to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    set_errno_from_windows();
    return false;
}

namespace {
std::optional<std::wstring> find_program(const std::string &program) {
    wchar_t found[MAX_PATH * 2];
    if (SearchPathW(nullptr, wide(program).c_str(), L".exe", MAX_PATH * 2, found, nullptr) == 0) {
        return std::nullopt;
    }
    return found;
}
}  // namespace

bool on_path(const std::string &program) { return find_program(program).has_value(); }

int run_program(const std::string &program, const std::vector<std::string> &arguments) {
    // The C runtime joins the words into one command line; each is quoted so
    // that spaces survive.
    std::vector<std::wstring> words{quoted(wide(program))};
    for (const std::string &argument : arguments) {
        words.push_back(quoted(wide(argument)));
    }
    std::vector<const wchar_t *> argv;
    for (const std::wstring &word : words) {
        argv.push_back(word.c_str());
    }
    argv.push_back(nullptr);
    const intptr_t status = _wspawnv(_P_WAIT, wide(program).c_str(), argv.data());
    if (status < 0) {
        throw ToolError("cannot run " + program + ": " + std::strerror(errno));
    }
    return static_cast<int>(status);
}

bool open_browser(const std::string &url) {
    const auto result = reinterpret_cast<intptr_t>(
        ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

void random_bytes(unsigned char *bytes, size_t size) {
    if (BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        throw ToolError("cannot read the system's random source");
    }
}

namespace {
std::mutex stop_mutex;
std::condition_variable stop_wake;
bool stop_asked = false, stop_released = false;

// Runs on a thread of its own that Windows makes for the event.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    {
        std::lock_guard lock(stop_mutex);
        stop_asked = true;
    }
    stop_wake.notify_all();
    if (event == CTRL_CLOSE_EVENT) {
        // The console closing ends the process when this returns: give the
        // stop the moment it takes.
        Sleep(2000);
    }
    return TRUE;
}
}  // namespace

StopRequests::StopRequests() { SetConsoleCtrlHandler(on_console_event, TRUE); }

StopRequests::~StopRequests() { SetConsoleCtrlHandler(on_console_event, FALSE); }

bool StopRequests::wait() {
    std::unique_lock lock(stop_mutex);
    stop_wake.wait(lock, [] { return stop_asked || stop_released; });
    return stop_asked;
}

void StopRequests::release() {
    {
        std::lock_guard lock(stop_mutex);
        stop_released = true;
    }
    stop_wake.notify_all();
}

}  // namespace tolvane::tools::sys
