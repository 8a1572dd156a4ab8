// The render's summary: what each file was, what it became, and its warnings.
#include <cmath>
#include <cstdio>

#include "host/utf8_path.h"
#include "tools/formats.h"
#include "tools/render/parts.h"

namespace tolvane::tools {

// Converts a 16-bit peak magnitude to decibels relative to 32768: a peak of 16384 gives
// 20·log10(0.5) ≈ -6.0 dBFS, and 32767 prints as -0.0. Zero is named "silent" because log10(0)
// would be minus infinity.
std::string level(int peak) {
    if (peak == 0) {
        return "silent";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(peak / 32768.0));
    return text;
}

namespace render_parts {

// Prints a header, the notes, one line per job and a totals line to stdout, with errors and
// warnings on stderr, and returns how many jobs failed. jobs and results are read by the same
// index, so results needs at least as many entries as jobs.
int print_summary(const std::string &settings_name, const RenderOptions &options,
                  const std::vector<std::string> &notes,
                   const std::vector<Job> &jobs, const std::vector<Result> &results,
                   double seconds) {
    double audio_seconds = 0.0;
    int failed = 0;
    // With automation, the block size printed is the automation's own, not options.block, and the
    // Lerp sweep mark is not shown.
    if (options.automation) {
        std::printf("render %s, automation %s, blocks of %d frames\n",
                    settings_name.c_str(), path_text(options.automation->path).c_str(),
                    options.automation->block);
    } else {
        std::printf("render %s, blocks of %d frames%s\n", settings_name.c_str(),
                    options.block, options.lerp_sweep ? ", Lerp swept" : "");
    }
    for (const std::string &note : notes) {
        std::printf("  note: %s\n", note.c_str());
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Job &job = jobs[i];
        const Result &result = results[i];
        // A failed job prints only its error: it adds no duration and no warnings.
        if (!result.ok) {
            ++failed;
            std::fprintf(stderr, "tolvane: %s\n", result.error.c_str());
            continue;
        }
        // Frames over sample rate: 96000 frames at 48000 Hz is 2.00 s.
        const double duration = static_cast<double>(result.frames) / job.info.samplerate;
        audio_seconds += duration;
        std::printf("  %s -> %s: %.2f s, %d Hz %s, %s, peak %s, %lld saturated\n",
                    path_text(job.input).c_str(), path_text(job.output).c_str(), duration,
                    job.info.samplerate, job.info.channels == 2 ? "stereo" : "mono",
                    job.format.c_str(), level(result.peak).c_str(),
                    static_cast<long long>(result.saturated));
        // The extra line appears when the output's container type differs from the input's, or
        // whenever the output is lossy. Masking with SF_FORMAT_TYPEMASK means a change of sample
        // encoding alone does not count.
        if ((job.output_format & SF_FORMAT_TYPEMASK) != (job.info.format & SF_FORMAT_TYPEMASK) ||
            lossy(job.output_format)) {
            std::printf("    written as %s%s\n", format_name(job.output_format).c_str(),
                        lossy(job.output_format)
                            ? ": lossy, so its samples are the codec's, not the render's exact ones"
                            : "");
        }
        // The other_file text is shown both in the summary on stdout and as a warning on stderr.
        if (!job.other_file.empty()) {
            std::printf("    %s\n", job.other_file.c_str());
            std::fprintf(stderr, "warning: %s\n", job.other_file.c_str());
        }
        // The wording follows the count: 1 gives "1 input sample beyond full scale was clipped",
        // and 3 gives "3 input samples ... were".
        if (result.clipped > 0) {
            std::fprintf(stderr,
                         "warning: %s: %s input %s beyond full scale %s clipped before "
                         "equalising\n",
                         path_text(job.input).c_str(), grouped(result.clipped).c_str(),
                         result.clipped == 1 ? "sample" : "samples",
                         result.clipped == 1 ? "was" : "were");
        }
        if (result.not_numbers > 0) {
            std::fprintf(stderr, "warning: %s: %s input %s not %s and read as silence\n",
                         path_text(job.input).c_str(), grouped(result.not_numbers).c_str(),
                         result.not_numbers == 1 ? "sample was" : "samples were",
                         result.not_numbers == 1 ? "a number" : "numbers");
        }
        // Saturation is reported against the output path, while clipping and non-numbers are
        // reported against the input path.
        if (result.saturated > 0) {
            std::fprintf(stderr,
                         "warning: %s: %lld samples saturated to +32767/-32768; lower the "
                         "gains or the input level\n",
                         path_text(job.output).c_str(), static_cast<long long>(result.saturated));
        }
    }
    // Speed is audio seconds over wall seconds: 12 s of audio in 0.5 s is 24x. An elapsed time of
    // zero or less prints 0x instead of dividing by it.
    std::printf("%zu of %zu files, %.2f s of audio in %.2f s (%.0fx realtime)\n",
                jobs.size() - static_cast<size_t>(failed), jobs.size(), audio_seconds, seconds,
                seconds > 0.0 ? audio_seconds / seconds : 0.0);
    return failed;
}

}  // namespace render_parts
}  // namespace tolvane::tools
