// tolvane: hear and see an equaliser setting before it ships. Every command
// drives the real provider through the stand-in host, as a game does.
#include <CLI/CLI.hpp>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "host/provider_host.h"
#include "host/utf8_path.h"
#include "tools/info/info.h"
#include "tools/output_file.h"
#include "tools/options.h"
#include "tools/plot/plot.h"
#include "tools/automation.h"
#include "tools/render/render.h"
#include "tools/response.h"
#include "tools/settings.h"
#include "tools/setting_table.h"
#include "tools/studio/command.h"
#include "tools/synth.h"
#include "tools/system.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;
using namespace tolvane;
using namespace tolvane::tools;

namespace {

// The provider, and a settings file checked against what it registered.
struct Loaded {
    // provider must stay declared before settings. Members are built in declaration order, and the
    // settings are checked against the properties this provider registers, so swapping the two
    // would read a provider that is not yet constructed.
    host::Provider provider;
    Settings settings;
    Loaded(const std::string &provider_path, const fs::path &settings_path)
        : provider(provider_path),
          settings(load_settings(settings_path, sample_properties(provider))) {}
};

// Every output name is checked before the provider is loaded, so a refused name stops the command
// before any work is done.
int run_response(const std::string &provider_path, const fs::path &settings_path, int rate,
                 const std::optional<fs::path> &plot, const std::optional<fs::path> &csv,
                 int points, bool force) {
    if (plot) {
        check_plot_name(*plot);
    }
    for (const auto &target : {plot, csv}) {
        if (target) {
            check_target(*target, {settings_path}, force);
        }
    }
    // weakly_canonical resolves paths whose files need not exist yet, so "r.csv" and "./r.csv" are
    // caught as the same target.
    if (plot && csv && fs::weakly_canonical(*plot) == fs::weakly_canonical(*csv)) {
        throw ToolError(path_text(*plot) + ": named for both the plot and the numbers");
    }
    Loaded loaded(provider_path, settings_path);
    host::Voice voice(loaded.provider, rate);
    // Reports go to standard error, because standard output may carry the CSV written below.
    for (const std::string &report : apply_settings(voice, loaded.settings)) {
        std::fprintf(stderr, "%s\n", report.c_str());
    }
    const Response response =
        compute_response(read_stored(voice, loaded.provider), rate, points);
    if (plot) {
        plot_response(response, path_text(settings_path.filename()), *plot, force);
    }
    if (csv) {
        std::ostringstream numbers;
        write_csv(response, numbers);
        // The numbers are formatted in full first, then written through PendingOutput and
        // committed.
        PendingOutput pending(*csv, force);
        pending.write(numbers.str());
        pending.commit();
    }
    // With neither -o nor --csv given, the CSV goes to standard output.
    if (!plot && !csv) {
        write_csv(response, std::cout);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    sys::prepare_console();
    // The program is taken as double-clicked only when it has no arguments and runs in a console
    // it opened itself. getchar keeps the window open until Enter is pressed.
    if (argc == 1 && sys::console_of_its_own()) {
        // Double-clicked: a window that would flash an error and close.
        std::printf("tolvane is a command-line program: open a command prompt in this folder\n"
                    "(type cmd in File Explorer's address bar and press Enter) and run, say,\n\n"
                    "    tolvane.exe --help\n"
                    "    tolvane.exe synth demo.wav\n\n"
                    "The README.txt beside this folder says more. Press Enter to close.\n");
        std::getchar();
        return 0;
    }

    CLI::App app{"tolvane: hear and see an equaliser setting through the real provider"};
    // The version and the commit built: "tolvane 1.3.1+0123456789ab".
    app.set_version_flag("--version", std::string("tolvane ") + build_identity());
    // Exactly one subcommand is demanded, so at most one of the branches below runs.
    app.require_subcommand(1);
    // Fallthrough passes options a subcommand does not know, such as --provider, up to the main
    // command, so they may also come after the subcommand's name.
    app.fallthrough();
    // Options are --name on every build: on Windows "/x" is a path, as on Linux.
    app.allow_windows_style_options(false);
    std::string provider_path;
    add_provider_option(app, provider_path);

    // render
    CLI::App *render_cmd =
        app.add_subcommand("render", "equalise audio files with a settings file");
    fs::path render_settings;
    RenderOptions render_options;
    // hardware_concurrency may report 0 when it cannot tell; the max keeps the default at one job
    // or more.
    render_options.jobs = std::max(1u, std::thread::hardware_concurrency());
    std::pair<double, double> sweep{0.0, 0.0};
    add_path_option(render_cmd, "SETTINGS", render_settings, "settings file (TOML)")->required();
    add_path_option(render_cmd, "IN", render_options.inputs,
                    "input audio files, or folders of them (on Windows, wildcards too)")
        ->required();
    render_cmd->add_flag("--recursive", render_options.recursive,
                         "render the folders inside folders too, keeping their layout under "
                         "--out-dir");
    // Kept so that --out-dir can be declared to exclude it.
    CLI::Option *out_opt =
        add_path_option(render_cmd, "-o,--output", render_options.output, "output file (one input)");
    add_path_option(render_cmd, "--out-dir", render_options.out_dir,
                           "folder for the outputs, named as their inputs")
        ->excludes(out_opt);
    render_cmd
        ->add_option("--format", render_options.format,
                     "with --out-dir: write the outputs as EXT (wav, flac, ogg, mp3, ...) "
                     "instead of their inputs' containers; -o takes its format from its name")
        ->type_name("EXT");
    // block_opt and sweep_opt are kept so that --automation can exclude both, because an
    // automation log sets the block size itself.
    CLI::Option *block_opt =
        render_cmd->add_option("--block", render_options.block, "frames per provider call")
            ->capture_default_str()
            ->check(CLI::Range(1, 1 << 20));
    // The ':' delimiter splits "0:1" into the pair's two values, A=0 and B=1.
    CLI::Option *sweep_opt =
        render_cmd
            ->add_option("--lerp-sweep", sweep,
                         "move Lerp linearly from A to B across each file, between blocks")
            ->delimiter(':')
            ->type_name("A:B");
    std::optional<fs::path> automation_path;
    add_path_option(render_cmd, "--automation", automation_path,
                     "play the file as LOG says: its block size, property changes before their "
                     "blocks, seeks, loop and bypass (what the studio played)")
        ->type_name("LOG")
        ->excludes(block_opt)
        ->excludes(sweep_opt);
    // capture_default_str shows the default taken from the hardware in the help text, and the
    // range check rejects 0 or more than 1024 at parse time.
    render_cmd->add_option("--jobs", render_options.jobs, "files rendered at once")
        ->capture_default_str()
        ->check(CLI::Range(1u, 1024u));
    render_cmd->add_flag("--force", render_options.force, "replace existing outputs");

    // response
    CLI::App *response_cmd = app.add_subcommand(
        "response", "plot or list the magnitude response of a settings file");
    fs::path response_settings;
    int response_rate = 48000;
    int response_points = 512;
    std::optional<fs::path> response_png, response_csv;
    bool response_force = false;
    add_path_option(response_cmd, "SETTINGS", response_settings, "settings file (TOML)")->required();
    // As with every range check here, a value outside the range is refused while parsing, before
    // any provider is loaded.
    response_cmd->add_option("--rate", response_rate, "sample rate in Hz")
        ->capture_default_str()
        ->check(CLI::Range(1000, 768000));
    add_path_option(response_cmd, "-o,--output", response_png,
                    "plot to write: PLOT.png or PLOT.svg");
    add_path_option(response_cmd, "--csv", response_csv,
                             "CSV of the numbers to write (without -o or --csv: to stdout)");
    response_cmd->add_option("--points", response_points, "frequencies, log-spaced")
        ->capture_default_str()
        ->check(CLI::Range(2, 100000));
    response_cmd->add_flag("--force", response_force, "replace existing outputs");

    // info
    CLI::App *info_cmd =
        app.add_subcommand("info", "show what a provider file registers with the host");
    std::string info_path;
    info_cmd->add_option("PROVIDER", info_path, "provider file (default: --provider)");

    // table
    CLI::App *table_cmd = app.add_subcommand(
        "table", "print a settings file as a C table (or the example host's arguments)");
    fs::path table_settings;
    bool table_arguments = false;
    add_path_option(table_cmd, "SETTINGS", table_settings, "settings file (TOML)")->required();
    table_cmd->add_flag("--host-arguments", table_arguments,
                        "one NAME=VALUE line per property, as examples/host takes them");

    // synth
    CLI::App *synth_cmd =
        app.add_subcommand("synth", "write a music-like test signal (WAV), stereo or mono");
    fs::path synth_path;
    double synth_seconds = 8.0;
    int synth_rate = 44100;
    bool synth_force = false;
    add_path_option(synth_cmd, "OUT", synth_path, "WAV file to write")->required();
    synth_cmd->add_option("--seconds", synth_seconds, "length")
        ->capture_default_str()
        ->check(CLI::Range(0.5, 600.0));
    synth_cmd->add_option("--rate", synth_rate, "sample rate in Hz")
        ->capture_default_str()
        ->check(CLI::Range(8000, 192000));
    int synth_channels = 2;
    synth_cmd->add_option("--channels", synth_channels, "2, or 1 for the left channel alone")
        ->capture_default_str()
        ->check(CLI::IsMember({1, 2}));
    synth_cmd->add_flag("--force", synth_force, "replace an existing file");

    // studio: checked here, run by tolvane-studio
    StudioOptions studio_options;
    CLI::App *studio_cmd = add_studio_command(app, studio_options);

    // On a parse error, --help or --version, CLI11_PARSE returns from main with CLI11's exit
    // status, so nothing below runs.
    CLI11_PARSE(app, argc, argv);

    try {
        if (*render_cmd) {
            // Only a given --lerp-sweep sets lerp_sweep; the pair's 0:0 default is never passed
            // on.
            if (*sweep_opt) {
                render_options.lerp_sweep = LerpSweep{sweep.first, sweep.second};
            }
            // Provider and settings load first, so a settings file that does not match fails
            // before the automation log is read or any file is rendered.
            Loaded loaded(provider_path, render_settings);
            if (automation_path) {
                // The log is read against the properties this provider registers. Its block size
                // replaces render_options.block, which is why --block cannot be combined with
                // --automation.
                render_options.automation =
                    load_automation(*automation_path, sample_properties(loaded.provider));
                render_options.block = render_options.automation->block;
            }
            return render(loaded.provider, loaded.settings, render_options);
        }
        if (*response_cmd) {
            return run_response(provider_path, response_settings, response_rate, response_png,
                                response_csv, response_points, response_force);
        }
        if (*studio_cmd) {
#ifdef _WIN32
            // On Windows the studio is part of this program: its HTTP library
            // brings no other libraries along there, and Ctrl-C then reaches
            // the one process that serves.
            const host::Provider provider(provider_path);
            return studio(provider, studio_options);
#else
            // The same command line, to the program beside this one.
            const std::string program = host::beside_program("tolvane-studio");
            // On success, execv replaces this process and does not return, so the throw runs only
            // when it failed, with errno giving the reason.
            execv(program.c_str(), argv);
            throw ToolError(program + ": cannot start the studio: " + std::strerror(errno));
#endif
        }
        if (*info_cmd) {
            // An empty PROVIDER argument falls back to the --provider path.
            const std::string path = info_path.empty() ? provider_path : info_path;
            // windows_build returns "" for a file that is not a Windows program, which is then
            // loaded natively; for a PE file built for another machine it throws instead.
            if (const std::string build = windows_build(path); !build.empty()) {
                return print_windows_info(path, build);
            }
            print_info(path);
            return 0;
        }
        if (*table_cmd) {
            // The table is printed from settings already checked against the provider, in either
            // the C form or one NAME=VALUE line per property.
            const Loaded loaded(provider_path, table_settings);
            std::fputs((table_arguments ? host_arguments(loaded.settings)
                                        : c_table(loaded.settings))
                           .c_str(),
                       stdout);
            return 0;
        }
        if (*synth_cmd) {
            // The output name is checked with no input files to guard against, then the signal is
            // written.
            check_target(synth_path, {}, synth_force);
            write_demo_signal(synth_path, synth_seconds, synth_rate, synth_channels, synth_force);
            std::printf("wrote %s: %.1f s of %s at %d Hz\n", path_text(synth_path).c_str(),
                        synth_seconds, synth_channels == 1 ? "mono" : "stereo", synth_rate);
            return 0;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tolvane: %s\n", error.what());
        return 1;
    }
    return 0;
}
