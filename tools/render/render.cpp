// `tolvane render`: the jobs planned, rendered by a pool of workers, each file
// with a voice of its own, and the summary.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "host/utf8_path.h"
#include "tools/output_file.h"
#include "tools/progress.h"
#include "settings/inaudible.h"
#include "tools/render/parts.h"
#include "tools/system.h"

namespace fs = std::filesystem;

namespace tolvane::tools {

using namespace render_parts;

namespace {

// A thread that waits for a stop request and raises stop_requested; released
// and joined however render() leaves.
class StopWatch {
public:
    StopWatch()
        : thread_([this] {
              if (requests_.wait()) {
                  stop_requested.store(true);
              }
          }) {}
    ~StopWatch() {
        requests_.release();
        thread_.join();
    }

private:
    sys::StopRequests requests_;
    std::thread thread_;
};

Result render_file(const host::Provider &provider, const Settings &settings, const Job &job,
                   const RenderOptions &options, int32_t lerp_token, Progress &progress) {
    SoundFile input = SoundFile::open_read(job.input);
    const SF_INFO &info = input.info();
    PendingOutput pending(job.output, options.force);
    SoundFile output = SoundFile::open_write(pending.temp_path(), job.output_format,
                                             info.samplerate, info.channels,
                                             path_text(job.output));
    host::Voice voice(provider, info.samplerate);
    apply_settings(voice, settings);
    Result result;
    auto advanced = [&](int64_t frames) { progress.advance(static_cast<uint64_t>(frames)); };
    static_cast<Rendered &>(result) =
        options.automation
            ? render_automated(input, output, voice, *options.automation, advanced)
            : render_stream(input, output, voice, options.block, options.lerp_sweep, lerp_token,
                            advanced);
    output.close();
    pending.commit();
    result.ok = true;
    return result;
}

}  // namespace

int render(const host::Provider &provider, const Settings &settings,
           const RenderOptions &options) {
    std::vector<std::string> skipped;
    std::vector<Job> jobs = plan(options, skipped);
    for (const std::string &line : skipped) {
        std::fprintf(stderr, "skipped %s\n", line.c_str());
    }
    // The folders --out-dir creates (and with --recursive, the tree inside
    // it), deepest first: taken away again if nothing lands in them.
    std::vector<fs::path> made;
    if (options.out_dir) {
        made = missing_folders(*options.out_dir);
        for (const Job &job : jobs) {
            for (const fs::path &folder : missing_folders(job.output.parent_path())) {
                if (std::find(made.begin(), made.end(), folder) == made.end()) {
                    made.push_back(folder);
                }
            }
        }
        std::stable_sort(made.begin(), made.end(), [](const fs::path &a, const fs::path &b) {
            return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
        });
        fs::create_directories(*options.out_dir);
        for (const Job &job : jobs) {
            fs::create_directories(job.output.parent_path());
        }
    }
    std::vector<std::string> notes;  // what the setting leaves unheard
    {
        // The settings are the same for every file: report once what the
        // provider clamped, and what it leaves unheard.
        host::Voice probe(provider, jobs.front().info.samplerate);
        for (const std::string &report : apply_settings(probe, settings)) {
            std::fprintf(stderr, "%s\n", report.c_str());
        }
        std::vector<PropertyValue> slots;
        for (const Property &property : settings::properties()) {
            slots.push_back(stored_value(probe, property));
        }
        // A sweep or a log moves the setting: what a file sets is not what plays.
        if (!options.lerp_sweep && !options.automation) {
            notes = settings::inaudible_notes(slots);
        }
    }
    const int32_t lerp_token = provider.sample_token("Lerp");

    // Ctrl-C (and SIGTERM) asks every rendering thread to stop at its next
    // block; what it was writing is taken away. Made before any other thread.
    StopWatch stop_watch;

    uint64_t total_frames = 0;
    for (const Job &job : jobs) {
        if (job.info.frames != SF_COUNT_MAX) {
            total_frames += static_cast<uint64_t>(job.info.frames);
        }
    }
    std::vector<Result> results(jobs.size());
    const auto start = std::chrono::steady_clock::now();
    {
        Progress progress(total_frames, jobs.size());
        std::atomic<size_t> next{0};
        auto worker = [&] {
            for (size_t i = next++; i < jobs.size(); i = next++) {
                try {
                    results[i] =
                        render_file(provider, settings, jobs[i], options, lerp_token, progress);
                } catch (const std::exception &error) {
                    results[i].error = error.what();
                }
                progress.file_done();
            }
        };
        std::vector<std::jthread> workers;
        const size_t count = std::min<size_t>(std::max(1u, options.jobs), jobs.size());
        for (size_t i = 0; i < count; ++i) {
            workers.emplace_back(worker);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    for (const fs::path &folder : made) {
        std::error_code ec;
        fs::remove(folder, ec);  // only an empty folder goes
    }

    const int failed = print_summary(settings.name, options, notes, jobs, results, seconds);
    std::fflush(stdout);
    if (stop_requested) {
        return 130;
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace tolvane::tools
