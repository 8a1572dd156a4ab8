// Planning a render: every input and output checked before anything is written.
#include <map>
#include <optional>

#include "host/utf8_path.h"
#include "tools/formats.h"
#include "tools/output_file.h"
#include "tools/render/parts.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace tolvane::tools::render_parts {

namespace {

// Spells a channel count for messages: 1 gives "mono", 2 "stereo", and any other count reads as
// the number, so 6 gives "6 channels".
std::string channels_text(int channels) {
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

// How `input` differs from the file `automation` says it was played from:
// empty when it is that file, or when the log does not say.
std::string differs_from_source(const Automation &automation, const fs::path &input,
                                const SF_INFO &info) {
    // A log that names no source has nothing to compare against, so no difference is reported.
    if (!automation.source) {
        return "";
    }
    const AutomationSource &source = *automation.source;
    // SF_COUNT_MAX is what libsndfile reports when a format cannot tell its length; then only the
    // name and channels are compared.
    const bool length_known = info.frames != SF_COUNT_MAX;
    // Only the file name is compared, not the folder, so the same file moved elsewhere still
    // matches.
    if (path_text(input.filename()) == source.name && info.channels == source.channels &&
        (!length_known || info.frames == source.frames)) {
        return "";
    }
    // For example: "log.txt was played from a.wav (stereo, 1,234 frames), not b.wav (mono)", where
    // the frame part of the input is dropped when its length is unknown.
    return path_text(automation.path) + " was played from " + source.name + " (" +
           channels_text(source.channels) + ", " + grouped(source.frames) + " frames), not " +
           path_text(input.filename()) + " (" + channels_text(info.channels) +
           (length_known ? ", " + grouped(info.frames) + " frames" : "") + ")";
}

// Prints the bits as unsigned lowercase hex, so a negative value shows its two's-complement form;
// 8 digits for a 32-bit int fit well inside the buffer.
std::string hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

}  // namespace

// Climbs from the absolute path through its parents while they are absent. For example, with /a
// present and /a/b/c asked, it gives [/a/b/c, /a/b]. It stops at the first folder that exists, or
// at the root.
std::vector<fs::path> missing_folders(const fs::path &folder) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path f = fs::absolute(folder); !fs::exists(f, ec) && f.has_relative_path();
         f = f.parent_path()) {
        missing.push_back(f);
    }
    return missing;
}

std::vector<Job> plan(const RenderOptions &options, std::vector<std::string> &skipped) {
    const std::vector<Input> inputs = gather_inputs(options, skipped);
    // These option checks come after gather_inputs, so the count in the message is the number of
    // files actually found.
    if (options.output && inputs.size() != 1) {
        throw ToolError("-o names the output of one input; for " +
                        std::to_string(inputs.size()) + " inputs use --out-dir DIR");
    }
    if (!options.output && !options.out_dir) {
        throw ToolError("say where the output goes: -o OUT or --out-dir DIR");
    }
    if (options.output && options.format) {
        throw ToolError("--format goes with --out-dir; with -o the output's name says its format (" +
                        path_text(*options.output) + ")");
    }
    // The container the user named, known before any file is read: -o's
    // extension, or --format's; without either an output keeps its input's.
    std::optional<OutputKind> named;
    // --format is checked once, before any input is opened, so a bad name fails the whole plan
    // early.
    if (options.format) {
        named = output_kind(*options.format);
        if (!named) {
            throw ToolError("--format " + *options.format +
                            ": not a format it writes; the extensions it writes: " +
                            writable_extensions());
        }
    } else if (options.output && !options.output->has_extension()) {
        // A name without one would hide its format from everyone who opens it.
        throw ToolError(path_text(*options.output) +
                        ": give the output an extension that names its format; the extensions "
                        "it writes: " + writable_extensions());
    } else if (options.output) {
        named = output_kind_of(*options.output);
    }
    std::error_code ec;
    // With the error_code overloads, a path that cannot be examined is treated as absent rather
    // than throwing.
    const bool out_dir_exists = options.out_dir && fs::exists(*options.out_dir, ec);
    if (out_dir_exists && !fs::is_directory(*options.out_dir, ec)) {
        throw ToolError(path_text(*options.out_dir) + ": is not a folder");
    }
    if (options.out_dir && !out_dir_exists) {
        // The folder that will hold the new ones must take them.
        const std::vector<fs::path> missing = missing_folders(*options.out_dir);
        // missing.back() is the shallowest absent folder, so its parent is the nearest folder that
        // exists. For /a/b/c with only /a present, /a must be a folder that can take new entries.
        const fs::path parent =
            missing.empty() ? fs::absolute(*options.out_dir) : missing.back().parent_path();
        if (!fs::is_directory(parent, ec)) {
            throw ToolError(path_text(*options.out_dir) + ": " + path_text(parent) +
                            " is not a folder");
        }
        check_writable(parent, *options.out_dir);
    } else if (options.out_dir) {
        check_writable(*options.out_dir, *options.out_dir);
    }
    std::vector<Job> jobs;
    std::string errors;
    // Keys are canonical absolute paths, so two spellings of one output count as one.
    std::map<fs::path, fs::path> claimed;  // output -> the input that writes it
    // Nothing a render reads may be what it writes.
    std::vector<fs::path> read;
    // All inputs are collected before the loop, so each output is checked against every input,
    // including those planned after it.
    for (const Input &input : inputs) {
        read.push_back(input.path);
    }
    for (const Input &found : inputs) {
        const fs::path &input = found.path;
        Job job;
        job.input = input;
        job.output = options.output ? *options.output : *options.out_dir / found.name;
        if (options.format) {
            // Accepts the extension with or without its dot: "flac" and ".flac" both give ".flac".
            job.output.replace_extension(options.format->front() == '.' ? *options.format
                                                                         : "." + *options.format);
        }
        // Each job's failure is collected, not thrown, so one run reports every problem at once.
        try {
            std::optional<SoundFile> opened;
            try {
                opened.emplace(SoundFile::open_read(input));
            } catch (const ToolError &error) {
                // A file named on the command line that cannot be read is an error. A file found
                // in a folder is only skipped, and it gets no job.
                if (!found.in_folder) {
                    throw;
                }
                skipped.push_back(error.what());
                continue;
            }
            const SoundFile &sound = *opened;
            job.info = sound.info();
            job.format = sound.format_name() + (sound.converted() ? ", converted to 16-bit" : "");
            const std::string shape = std::to_string(job.info.samplerate) + " Hz, " +
                                      std::to_string(job.info.channels) +
                                      (job.info.channels == 1 ? " channel" : " channels");
            if (named) {
                job.output_format =
                    output_format(*named, job.info.samplerate, job.info.channels);
                // An output format of 0 means libsndfile has no writable format for this kind at
                // this rate and channel count.
                if (job.output_format == 0) {
                    const bool opus = named->encodings.front() == SF_FORMAT_OPUS;
                    throw ToolError(path_text(job.output) + ": libsndfile cannot write " +
                                    format_name(named->container | named->encodings.front()) +
                                    " at " + shape + " (" + path_text(input) + ")" +
                                    (opus ? "; Opus takes 8000, 12000, 16000, 24000 or 48000 Hz: "
                                            "resample the input, or choose another format"
                                          : ""));
                }
            } else {
                // Without a named kind, the output copies the input's own container and encoding.
                job.output_format = output_format(job.info);
                if (job.output_format == 0) {
                    throw ToolError(path_text(input) + ": libsndfile can read this file (format 0x" +
                                    hex(job.info.format) + ", " + shape +
                                    ") but cannot write one like it");
                }
            }
            // weakly_canonical also works when the output does not exist yet, which is the usual
            // case.
            const fs::path key = fs::weakly_canonical(fs::absolute(job.output));
            if (const auto other = claimed.find(key); other != claimed.end()) {
                throw ToolError(path_text(job.output) + ": written by both " +
                                path_text(other->second) + " and " + path_text(input));
            }
            claimed.emplace(key, input);
            if (options.automation) {
                job.other_file = differs_from_source(*options.automation, input, job.info);
            }
            // A folder that --out-dir will create holds nothing to collide with.
            if (options.output || fs::is_directory(job.output.parent_path(), ec)) {
                check_target(job.output, read, options.force);
            }
        } catch (const ToolError &error) {
            errors += (errors.empty() ? "" : "\n") + std::string(error.what());
        }
        // The job is kept even after an error; any error throws below, so the job is never
        // rendered.
        jobs.push_back(std::move(job));
    }
    if (!errors.empty()) {
        // The errors are joined by newlines, and the plan fails as a whole before anything is
        // created or written.
        throw ToolError(errors + "\nnothing was written");
    }
    if (jobs.empty()) {
        // This is reached when every input was a folder file that was skipped.
        throw ToolError("no audio file to render among the files found");
    }
    return jobs;
}

}  // namespace tolvane::tools::render_parts
