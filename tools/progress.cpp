/*
 * Shows a progress bar on standard error from a thread of its own, started only when standard
 * error is a terminal. The thread wakes every 100 ms holding the shared mutex and draws nothing in
 * the first second, so short runs leave no trace. When stop_ is set, it erases its line if it ever
 * drew. The destructor sets stop_ under the mutex before notifying, so the wakeup cannot be
 * missed.
 */
#include "tools/progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "tools/system.h"

namespace tolvane::tools {

namespace {
constexpr auto QUIET_FOR = std::chrono::seconds(1);
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 40;
}  // namespace

Progress::Progress(uint64_t total_frames, size_t files)
    : total_frames_(total_frames), files_(files) {
    if (!sys::stderr_is_terminal()) {
        return;
    }
    drawer_ = std::thread([this] {
        const auto start = std::chrono::steady_clock::now();
        bool shown = false;
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, REDRAW_EVERY, [this] { return stop_; })) {
            if (std::chrono::steady_clock::now() - start >= QUIET_FOR) {
                draw(shown);
            }
        }
        if (shown) {
            std::fprintf(stderr, "\r%*s\r", BAR_WIDTH + 40, "");
        }
    });
}

Progress::~Progress() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (drawer_.joinable()) {
        drawer_.join();
    }
}

void Progress::draw(bool &shown) {
    const double fraction =
        total_frames_ == 0 ? 1.0
                           : std::min(1.0, static_cast<double>(done_frames_) /
                                               static_cast<double>(total_frames_));
    // Rounded to the nearest cell: 50 of 200 frames is 0.25, so 10 of 40 cells fill and 25% shows.
    const int filled = static_cast<int>(fraction * BAR_WIDTH + 0.5);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(BAR_WIDTH, '.');
    std::fprintf(stderr, "\r[%s] %3d%%  %zu/%zu files", bar.c_str(),
                 static_cast<int>(fraction * 100.0), done_files_.load(), files_);
    std::fflush(stderr);
    shown = true;
}

}  // namespace tolvane::tools
