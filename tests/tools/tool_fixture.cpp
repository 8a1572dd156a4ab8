/*
 * Runs the tool under test, natively or as a Windows build under Wine, and gives tests helpers for
 * audio, text and folder contents. start_program launches a child with its output sent to two
 * capture files in the working folder, and finish_program waits for it, reads those files and
 * deletes them, so each start must be finished before another program starts in the same folder.
 * snapshot and changes compare a folder's files before and after a command. ToolTest gives each
 * test a temporary folder.
 */
#include "tests/tools/tool_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

extern char **environ;

namespace tolvane::tools_test {

pid_t start_program(const fs::path &program, const std::vector<std::string> &args,
                    const fs::path &folder, const std::vector<std::string> &env) {
    // Both captures use fixed names opened with O_TRUNC, so a second program started in the same
    // folder before the first is finished overwrites the first one's output.
    const fs::path out_path = folder / ".run-out", err_path = folder / ".run-err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child runs inside `folder`, so relative paths among the arguments resolve there.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> words = {program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv holds pointers into the strings of `words`, which is not changed again and outlives
    // posix_spawn, so the pointers stay valid.
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables = env;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        // The name keeps its '=', so a given "PATH=..." replaces PATH but not PATHEXT.
        const std::string name = text.substr(0, text.find('=') + 1);
        // Given entries come first and an inherited variable is kept only when no given entry has
        // its name, so each given value replaces the inherited one.
        if (std::none_of(env.begin(), env.end(),
                         [&](const std::string &e) { return e.rfind(name, 0) == 0; })) {
            variables.push_back(text);
        }
    }
    std::vector<char *> envp;
    for (std::string &variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    // On a failed spawn pid stays -1, and finish_program then skips waitpid and reports status -1.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

ToolRun finish_program(pid_t pid, const fs::path &folder) {
    const fs::path out_path = folder / ".run-out", err_path = folder / ".run-err";
    ToolRun run{-1, "", ""};
    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal also gets -1, since only a normal exit has a status.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.out = read_bytes(out_path);
    // Only standard error is rewritten; standard output is kept byte for byte.
    run.err = unix_view(read_bytes(err_path));
    // The captures are removed so that a snapshot taken after the run shows only what the tool
    // itself left.
    fs::remove(out_path);
    fs::remove(err_path);
    return run;
}

namespace {
const char *windows_tool() {
    // The static initialiser checks the variable once; every later call returns the same pointer.
    static const char *const exe = [] {
        const char *given = std::getenv("TOLVANE_WINDOWS_TOOL");
        if (given != nullptr && !fs::exists(given)) {
            // Not built is not passed: ctest counts this status as skipped.
            std::printf("skipped: %s is not built (cmake --preset win64 && cmake --build "
                        "--preset win64)\n", given);
            std::exit(77);
        }
        return given;
    }();
    return exe;
}
// Before any test: a missing Windows tool skips them all.
[[maybe_unused]] const bool windows_tool_checked = windows_tool() != nullptr;
}  // namespace

bool tool_under_wine() { return windows_tool() != nullptr; }

std::string unix_view(std::string text) {
    if (!tool_under_wine()) {
        return text;
    }
    // With "Z:\tmp\a.wav", this gives "/tmp\a.wav", and the replace below gives "/tmp/a.wav".
    // Every backslash in the text is turned, not only those in paths.
    for (size_t at; (at = text.find("Z:\\")) != std::string::npos;) {
        text.replace(at, 3, "/");
    }
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

pid_t start_tool(const std::vector<std::string> &args, const fs::path &folder,
                 const std::vector<std::string> &env) {
    // Under Wine the program started is the Wine runner, and the exe's path becomes its first
    // argument.
    if (const char *exe = windows_tool()) {
        std::vector<std::string> words = {exe};
        words.insert(words.end(), args.begin(), args.end());
        return start_program(TOLVANE_WINE_RUN, words, folder, env);
    }
    return start_program(TOLVANE_TOOL, args, folder, env);
}

ToolRun run_tool(const std::vector<std::string> &args, const fs::path &folder) {
    return finish_program(start_tool(args, folder), folder);
}

void write_audio(const fs::path &path, const Audio &audio) {
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    info.format = audio.format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT_NE returns from this function on failure, so nothing is written to a null file.
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_short(file, audio.samples.data(), audio.frames()), audio.frames());
    sf_close(file);
}

Audio read_audio(const fs::path &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    Audio audio;
    if (file == nullptr) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return audio;
    }
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.format = info.format;
    // The buffer is sized for the stated frames, then shrunk to the frames actually read, so a
    // short read leaves no trailing zeros.
    audio.samples.resize(static_cast<size_t>(info.frames * info.channels));
    audio.samples.resize(
        static_cast<size_t>(sf_readf_short(file, audio.samples.data(), info.frames) * info.channels));
    sf_close(file);
    return audio;
}

Audio test_signal(int rate, int channels, double seconds, int format) {
    Audio audio{rate, channels, {}, format};
    // The frame count is truncated: 0.5 s at 44100 Hz gives 22050 frames.
    const auto frames = static_cast<size_t>(seconds * rate);
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c) {
            // A fixed seed and a 32-bit linear congruential step make the noise the same on every
            // run. noise >> 8 lies in 0..16777215, so the noise term lies in [-1500, 1500).
            noise = noise * 1664525u + 1013904223u;
            // Channel c has its own low partial (110 Hz, 165 Hz, ...) and a 1250 Hz partial
            // shifted by c radians. The peaks sum to at most 14000, well inside the int16_t range.
            const double value = 6000.0 * std::sin(2 * M_PI * (110.0 + 55.0 * c) * t) +
                                 4000.0 * std::sin(2 * M_PI * 1250.0 * t + c) +
                                 2500.0 * std::sin(2 * M_PI * 7000.0 * t) +
                                 1500.0 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
            audio.samples.push_back(static_cast<int16_t>(std::lround(value)));
        }
    }
    return audio;
}

std::string read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_text(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::map<std::string, std::string> snapshot(const fs::path &folder) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        // Keys are paths relative to the folder; a folder is marked "(folder)", so an empty folder
        // being added or removed still shows up as a change.
        files[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? read_bytes(entry.path()) : "(folder)";
    }
    return files;
}

std::vector<std::string> changes(const std::map<std::string, std::string> &before,
                                 const std::map<std::string, std::string> &after) {
    std::vector<std::string> names;
    // Removed and changed names come first, in sorted order, then added ones.
    for (const auto &[name, bytes] : before) {
        const auto now = after.find(name);
        if (now == after.end()) {
            names.push_back(name + " (removed)");
        } else if (now->second != bytes) {
            names.push_back(name + " (changed)");
        }
    }
    for (const auto &[name, bytes] : after) {
        if (before.count(name) == 0) {
            names.push_back(name + " (added)");
        }
    }
    return names;
}

std::string test_name(const std::string &label) {
    std::string name = label;
    for (char &ch : name) {
        // For example, "wav 24-bit" becomes "wav_24_bit".
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
}

ToolTest::ToolTest() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-tools-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place with a unique name and creates that folder.
    dir = mkdtemp(pattern.data());
}

ToolTest::~ToolTest() { fs::remove_all(dir); }

}  // namespace tolvane::tools_test
