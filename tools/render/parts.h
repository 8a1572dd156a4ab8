// What the files of `tolvane render` share: a job as planned, its result,
// the measures every render takes of what it writes, and the stop that
// Ctrl-C asks for.
#pragma once

#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/audio_file.h"
#include "tools/render/render.h"

namespace tolvane::tools::render_parts {

// Set when the user asks the render to stop, read by every rendering thread.
extern std::atomic<bool> stop_requested;

// A file to render: named, found in a folder named, or matched by a wildcard.
struct Input {
    std::filesystem::path path;
    std::filesystem::path name;  // its output's path below --out-dir
    bool in_folder = false;      // found, not named: skipped when it is not audio
};

// Windows' shell leaves wildcards to the program: expanded there, as its
// programs do; elsewhere the shell has expanded them.
#ifdef _WIN32
inline constexpr bool EXPAND_WILDCARDS = true;
#else
inline constexpr bool EXPAND_WILDCARDS = false;
#endif

// Every file the inputs name, folders walked (into the folders inside with
// --recursive) in name order; what is left out is said in `skipped`, a line
// each. Throws ToolError when a wildcard matches nothing or a folder holds
// no file.
std::vector<Input> gather_inputs(const RenderOptions &options, std::vector<std::string> &skipped,
                                 bool expand_wildcards = EXPAND_WILDCARDS);
// '*' any run of letters, '?' one; letters A-Z match either case.
bool wildcard_match(std::string_view pattern, std::string_view name);

struct Job {
    std::filesystem::path input;
    std::filesystem::path output;
    SF_INFO info{};
    std::string format;  // what the input is, and what reading it does
    int output_format = 0;
    std::string other_file;  // how the input differs from what the automation was played from
};

struct Result : Rendered {
    bool ok = false;
    std::string error;
};

// Every input readable and renderable, every output writable: checked before
// anything is written, so a refusal leaves nothing behind.
// A file found in a folder that is not audio is skipped with a line in
// `skipped` rather than refused.
std::vector<Job> plan(const RenderOptions &options, std::vector<std::string> &skipped);
// The folders that creating `folder` would make, deepest first.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path &folder);

// 1234567 -> "1,234,567"
std::string grouped(int64_t count);

// Adds one chunk's samples to the peak and the count of saturated ones.
void measure(const int16_t *samples, size_t count, Rendered &result);
// Nothing to hear, and some containers (FLAC) would be written as an empty
// file that no reader takes.
void refuse_if_empty(const SoundFile &input, const Rendered &result);

// What was rendered, file by file, with the warnings each one earned, after
// `notes` on the setting; returns how many files failed.
int print_summary(const std::string &settings_name, const RenderOptions &options,
                  const std::vector<std::string> &notes,
                   const std::vector<Job> &jobs, const std::vector<Result> &results,
                   double seconds);

}  // namespace tolvane::tools::render_parts
