#include "tools/output_file.h"

#include <unistd.h>  // close and write: mingw has them too

#include <cerrno>
#include <cstring>
#include <string>

#include "host/utf8_path.h"
#include "tools/system.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace tolvane::tools {

namespace {

std::string system_error() { return std::strerror(errno); }

}  // namespace

void check_writable(const fs::path &folder, const fs::path &target) {
    if (!sys::can_write_in(folder)) {
        throw ToolError(path_text(target) + ": cannot write in " + path_text(folder) + ": " +
                        system_error());
    }
}

namespace {

// The folder a file goes in, absolute. A Windows path that is whole already
// (\\?\C:\...) is taken as it is: the C++ library's absolute() mangles it
// into C:\?\C:\....
fs::path folder_of(const fs::path &file) {
    if (path_text(file).starts_with("\\\\?\\")) {
        return file.parent_path();
    }
    return fs::absolute(file).parent_path();
}

// A file its owner may not write is someone's decision to keep it: never
// replaced, even when forced.
void refuse_read_only(const fs::path &target) {
    if (is_read_only(target)) {
        throw ToolError(path_text(target) + ": is read-only; make it writable to replace it");
    }
}

}  // namespace

bool is_read_only(const fs::path &file) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    return !ec && fs::is_regular_file(status) &&
           (status.permissions() & fs::perms::owner_write) == fs::perms::none;
}

void check_target(const fs::path &target, const std::vector<fs::path> &inputs, bool force) {
    std::error_code ec;
    const fs::path folder = folder_of(target);
    if (!fs::exists(target, ec)) {
        if (!fs::is_directory(folder, ec)) {
            throw ToolError(path_text(target) + ": folder " + path_text(folder) + " does not exist");
        }
        check_writable(folder, target);
        return;
    }
    for (const fs::path &input : inputs) {
        if (fs::equivalent(target, input, ec)) {
            throw ToolError(path_text(target) + ": is the input " + path_text(input) +
                            "; a render never writes over its own input");
        }
    }
    if (fs::is_directory(target, ec)) {
        throw ToolError(path_text(target) + ": is a folder");
    }
    if (!force) {
        throw ToolError(path_text(target) + ": exists; use --force to replace it");
    }
    refuse_read_only(target);
    check_writable(folder, target);
}

PendingOutput::PendingOutput(fs::path target, bool force)
    : target_(std::move(target)), force_(force) {
    refuse_read_only(target_);
    const fs::path folder = folder_of(target_);
    // Hidden, and named after the target, so a stray one says where it came from.
    std::string name = ".";
    name += path_text(target_.filename());
    name += ".tmp-";
    const int fd = sys::create_unique(folder, name, temp_);
    if (fd < 0) {
        throw ToolError(path_text(target_) + ": cannot create a file in " + path_text(folder) +
                        ": " + system_error());
    }
    ::close(fd);
}

PendingOutput::~PendingOutput() {
    if (!committed_) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
}

void PendingOutput::write(std::string_view bytes) {
    const int fd = sys::open_to_write(temp_);
    if (fd < 0) {
        throw ToolError(path_text(target_) + ": cannot write: " + system_error());
    }
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const std::string reason = written < 0 ? system_error() : "nothing written";
            ::close(fd);
            throw ToolError(path_text(target_) + ": cannot write: " + reason);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    if (::close(fd) != 0) {
        throw ToolError(path_text(target_) + ": cannot write: " + system_error());
    }
}

void PendingOutput::commit() {
    // Some file systems report a full disk only when the data goes out; a
    // file named as finished must be finished.
    const int fd = sys::open_to_sync(temp_);
    if (fd < 0 || sys::sync_file(fd) != 0) {
        const std::string reason = system_error();
        if (fd >= 0) {
            ::close(fd);
        }
        throw ToolError(path_text(target_) + ": cannot write: " + reason);
    }
    ::close(fd);
    const std::string to = path_text(target_);
    if (force_) {
        if (!sys::rename_over(temp_, target_)) {
            throw ToolError(to + ": cannot rename the finished file: " + system_error());
        }
    } else if (!sys::rename_no_replace(temp_, target_)) {
        if (errno == EEXIST) {
            throw ToolError(to + ": appeared while rendering; use --force to replace it");
        }
        throw ToolError(to + ": cannot rename the finished file: " + system_error());
    }
    committed_ = true;
}

namespace {
// How often, in bytes written, writeback is started, and a sync asked for.
constexpr int64_t START_EVERY = int64_t{1} << 20;
constexpr int64_t SYNC_EVERY = int64_t{8} << 20;
}  // namespace

Flusher::Flusher(int fd) : fd_(fd) {}

Flusher::~Flusher() { finish(); }

int Flusher::written(int64_t bytes) {
    since_start_ += bytes;
    since_sync_ += bytes;
    if (since_start_ >= START_EVERY) {
        // Only a hint: a failure shows in a sync.
        sys::start_writeback(fd_);
        since_start_ = 0;
    }
    std::lock_guard lock(mutex_);
    if (since_sync_ >= SYNC_EVERY && error_ == 0) {
        since_sync_ = 0;
        wanted_ = true;
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        } else {
            wake_.notify_one();
        }
    }
    return error_;
}

int Flusher::finish() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    return error_;
}

void Flusher::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return wanted_ || stop_; });
        if (stop_) {
            return;  // the final sync does the rest
        }
        wanted_ = false;
        lock.unlock();
        const int result = sys::sync_file(fd_);
        const int error = errno;
        lock.lock();
        // A file that cannot be synced at all is left to the final sync.
        if (result != 0 && error != EINVAL && error_ == 0) {
            error_ = error;
        }
    }
}

}  // namespace tolvane::tools
