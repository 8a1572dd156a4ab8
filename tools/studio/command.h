// The `studio` command line, which `tolvane` checks and `tolvane-studio` runs:
// both parse the same options, so what one accepts the other does.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "tools/options.h"
#include "tools/studio/studio.h"

namespace tolvane::tools {

inline CLI::App *add_studio_command(CLI::App &app, StudioOptions &options) {
    CLI::App *command = app.add_subcommand(
        "studio", "shape a setting in the browser: a local page, through the real provider");
    add_path_option(command, "SETTINGS", options.settings,
                        "settings file (TOML) to start from and save to");
    add_path_option(command, "AUDIO", options.audio, "audio files to play (without: the demo signal)");
    command->add_option("--port", options.port, "port on 127.0.0.1 (0: a free one)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    command->add_option("--rate", options.rate,
                        "sample rate of the demo signal, without AUDIO (48000)")
        ->check(CLI::Range(8000, 192000));
    command->add_flag("!--no-browser", options.open_browser,
                      "only print the address; without it the default browser opens it "
                      "where a desktop session is present");
    return command;
}

}  // namespace tolvane::tools
