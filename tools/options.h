// Options every command line of the tool shares: paths, which are UTF-8 text
// taken as text and made paths through utf8_path (never by std::filesystem's
// own narrow conversion), and --provider.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/provider_host.h"
#include "host/utf8_path.h"

namespace tolvane::tools {

inline CLI::Option *add_path_option(CLI::App *app, const std::string &name,
                                    std::filesystem::path &target, const std::string &about) {
    return app->add_option_function<std::string>(
        name, [&target](const std::string &text) { target = utf8_path(text); }, about);
}

inline CLI::Option *add_path_option(CLI::App *app, const std::string &name,
                                    std::optional<std::filesystem::path> &target,
                                    const std::string &about) {
    return app->add_option_function<std::string>(
        name, [&target](const std::string &text) { target = utf8_path(text); }, about);
}

inline CLI::Option *add_path_option(CLI::App *app, const std::string &name,
                                    std::vector<std::filesystem::path> &target,
                                    const std::string &about) {
    return app->add_option_function<std::vector<std::string>>(
        name,
        [&target](const std::vector<std::string> &texts) {
            target.clear();
            for (const std::string &text : texts) {
                target.push_back(utf8_path(text));
            }
        },
        about);
}

// The provider file to load: the tolvane.flt beside the program unless given.
inline void add_provider_option(CLI::App &app, std::string &provider_path) {
    provider_path = host::default_provider_path();
    app.add_option("--provider", provider_path, "the provider file to load")
        ->capture_default_str();
}

}  // namespace tolvane::tools
