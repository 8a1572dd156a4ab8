// What the tools ask of the operating system, defined once for POSIX
// (system_posix.cpp) and once for Windows (system_windows.cpp). Files are the
// C library's descriptors on both, opened in binary; paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::tools::sys {

// Sets up the console: UTF-8 text and "\n" line ends, as on Linux.
void prepare_console();
bool stderr_is_terminal();
// Whether the program has a console window of its own, which closes when it
// ends: started from Explorer by a double-click. Never on POSIX.
bool console_of_its_own();

// The C library's descriptors, or -1 with errno set.
int open_to_write(const std::filesystem::path &path);     // created or emptied
// Opened to sync a file written earlier, unchanged: Windows flushes only a
// file opened for writing.
int open_to_sync(const std::filesystem::path &path);
// A new file of its own in `folder`, named NAME and six characters more;
// returns the descriptor and sets `made`, or -1 with errno set.
int create_unique(const std::filesystem::path &folder, const std::string &name,
                  std::filesystem::path &made);
// 0, or -1 with errno set.
int sync_file(int fd);  // data and size on the disk
void start_writeback(int fd);  // a hint only
bool can_write_in(const std::filesystem::path &folder);  // false: errno says why
// Renames a finished file: over `to`, or failing with EEXIST where `to` exists.
bool rename_over(const std::filesystem::path &from, const std::filesystem::path &to);
bool rename_no_replace(const std::filesystem::path &from, const std::filesystem::path &to);

// Whether a program of this name is on the PATH.
bool on_path(const std::string &program);

// Runs `program` (a path) with `arguments`, its output and errors the tool's
// own, and waits for it; returns its exit status (1 if a signal ended it).
// Throws ToolError if it cannot be started.
int run_program(const std::string &program, const std::vector<std::string> &arguments);

// Starts the default browser at `url` where a desktop session is present;
// false where there is none or it could not be started.
bool open_browser(const std::string &url);

void random_bytes(unsigned char *bytes, size_t size);

// Ctrl-C (and on POSIX SIGTERM) as a request that a thread waits for,
// instead of an end of the process. Made once, before any other thread.
class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    // Blocks until a stop is asked for (true) or release() is called (false).
    bool wait();
    void release();
};

}  // namespace tolvane::tools::sys
